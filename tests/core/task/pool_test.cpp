/*
 * Checks run_pool, which runs one worker per item with at most task->limit running at once. When a
 * worker ends, the pool starts the next item at once, and it rereads the limit and pause flag on a
 * clock tick that the tests drive by advancing the fake clock 400ms. The fixture runs the pool on
 * its own jthread over items that each block at their own Gate. It counts running, peak and
 * started workers so a test can see how many ran together. Other tests cover a limit of zero,
 * pause and resume, a raised limit, cancel, a throwing worker and an empty item list.
 */
#include "core/task/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/task/runner.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/support/gate.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::wait_for;

// A pool run on its own thread over items that each wait at their own gate.
class Pool : public ::testing::Test {
 protected:
  // The limit and every gate are set before the pool thread starts, so workers index gates_
  // without racing its growth. idx is captured by copy because the thread outlives this call.
  void run(std::size_t items, std::uint64_t limit) {
    task_->limit = limit;
    for (std::size_t i = 0; i < items; ++i) gates_.push_back(std::make_shared<Gate>());
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < items; ++i) idx.push_back(i);
    thread_ = std::jthread([this, idx] {
      result_ = run_pool(task_, idx, [this](std::size_t i) {
        // inside_ counts the workers running now. The compare-exchange loop raises most_ to the
        // peak, and a failed exchange reloads m, so the loop stops once another worker has stored
        // a value at least as high.
        const int now = ++inside_;
        int m = most_.load();
        while (now > m && !most_.compare_exchange_weak(m, now)) {
        }
        ++started_;
        // The gate is given the cancel token, so TearDown's cancel also reaches a worker still
        // waiting here.
        gates_[i]->wait(task_->cancel);
        --inside_;
      });
      returned_ = true;
    });
  }
  // The gates are opened and the task cancelled before the empty jthread is assigned. That
  // assignment joins the pool thread, and it would hang on a worker left blocked at a gate.
  void TearDown() override {
    for (auto& g : gates_) g->open();
    task_->cancel.cancel();
    thread_ = {};
  }

  FakeClock clock_;
  TaskList jobs_{1, clock_};
  // The limit given here is replaced by run() before the pool starts.
  std::shared_ptr<Task> task_ = new_task(jobs_, "up", "t", "d", 3, false);
  std::vector<std::shared_ptr<Gate>> gates_;
  std::atomic<int> inside_{0}, most_{0}, started_{0};
  std::atomic<bool> returned_{false};
  Result<void> result_;
  std::jthread thread_;
};

TEST_F(Pool, StartsUpToTheLimitAndReplacesEachEndedWorkerAtOnce) {
  run(10, 3);
  ASSERT_TRUE(wait_for([&] { return started_.load() == 3 && task_->active.load() == 3; }));
  // No clock advance anywhere: the pool reacts to each end, not to its tick.
  std::vector<std::uint64_t> active;
  for (std::size_t i = 0; i < 10; ++i) {
    gates_[i]->open();
    // Worked numbers: after gate i opens, the pool has started min(i + 4, 10) items and runs
    // min(3, 9 - i). At i = 7 that is 10 started and 2 running, and at i = 9 it is 10 and 0.
    const int want_started = std::min<int>(int(i) + 4, 10);
    ASSERT_TRUE(wait_for([&] {
      return started_.load() == want_started && inside_.load() == std::min<int>(3, 9 - int(i)) &&
             task_->active.load() == std::uint64_t(std::min<int>(3, 9 - int(i)));
    })) << "after item " << i;
    active.push_back(task_->active.load());
  }
  ASSERT_TRUE(wait_for([&] { return returned_.load(); }));
  EXPECT_TRUE(result_.has_value());
  // The active count stays at 3 while items remain to start, then falls by one per end.
  EXPECT_EQ(active, (std::vector<std::uint64_t>{3, 3, 3, 3, 3, 3, 3, 2, 1, 0}));
  EXPECT_EQ(most_.load(), 3);
}

// A limit of 0 is run as a limit of 1, never as no workers at all.
TEST_F(Pool, LimitZeroRunsOneWorkerAtATime) {
  run(3, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(wait_for([&] { return started_.load() == int(i) + 1; }));
    // The pool has made its choice once it waits for its tick again.
    ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));
    EXPECT_EQ(task_->active.load(), 1u);
    EXPECT_EQ(inside_.load(), 1);
    gates_[i]->open();
  }
  ASSERT_TRUE(wait_for([&] { return returned_.load(); }));
  EXPECT_EQ(most_.load(), 1);
}

TEST_F(Pool, PauseStopsNewWorkersAndResumeTakesEffectWithinOneTick) {
  run(6, 2);
  ASSERT_TRUE(wait_for([&] { return task_->active.load() == 2; }));
  set_task_paused(*task_, true);
  gates_[0]->open();
  gates_[1]->open();
  // The running ones finish; nothing new starts; active falls to 0.
  ASSERT_TRUE(wait_for([&] { return inside_.load() == 0 && task_->active.load() == 0; }));
  // Waiting for a sleeper, advancing one tick, and waiting again proves the paused pool went
  // through a whole tick and still started nothing.
  ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));
  clock_.advance(400ms);
  ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));
  EXPECT_EQ(started_.load(), 2);
  set_task_paused(*task_, false);
  clock_.advance(400ms);  // one tick is all it takes
  // With the limit at 2, resuming starts two more items, so the started count goes from 2 to 4.
  ASSERT_TRUE(wait_for([&] { return started_.load() == 4 && task_->active.load() == 2; }));
  for (auto& g : gates_) g->open();
  ASSERT_TRUE(wait_for([&] { return returned_.load(); }));
  EXPECT_TRUE(result_.has_value());
}

TEST_F(Pool, RaisedLimitTakesEffectAtTheNextTick) {
  run(5, 1);
  ASSERT_TRUE(wait_for([&] { return started_.load() == 1; }));
  ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));
  // The pool is already asleep, so the new limit can only be read when the advance below wakes it.
  task_->limit = 4;
  clock_.advance(400ms);
  ASSERT_TRUE(wait_for([&] { return started_.load() == 4 && task_->active.load() == 4; }));
}

// Cancel during retry_item must end run_pool with the cancel error and start no further item. It
// must also leave no error count, no failure or log entry, no current item and no active worker.
TEST_F(Pool, CancelStopsRunningWorkersRecordsNothingAndStartsNoMore) {
  auto t = task_;
  std::atomic<int> started{0};
  std::atomic<bool> returned{false};
  Result<void> result;
  t->limit = 2;
  std::jthread th([&] {
    result = run_pool(t, std::vector<std::string>{"a", "b", "c", "d"}, [t, &started](std::string name) {
      ++started;
      retry_item(t, name, [t]() -> Result<void> {
        Gate never;
        never.wait(t->cancel);  // stands for a transfer that watches the token
        return fail("Rớt mạng");
      });
    });
    returned = true;
  });
  // A task_cur size of 2 shows both running items have registered themselves as current inside
  // retry_item.
  ASSERT_TRUE(wait_for([&] { return started.load() == 2 && task_cur(*t).size() == 2; }));
  t->cancel.cancel();
  ASSERT_TRUE(wait_for([&] { return returned.load(); }));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text(), "Đã huỷ");
  // Items c and d are never started.
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(t->err.load(), 0u);
  EXPECT_TRUE(task_fails(*t).empty());
  EXPECT_TRUE(task_log(*t).empty());
  EXPECT_TRUE(task_cur(*t).empty());
  EXPECT_EQ(t->active.load(), 0u);
}

// run_pool runs on the calling thread here and returns only after every item. The exception from
// item 2 is swallowed: the other items still run, the result is success and the error count stays
// 0.
TEST_F(Pool, ThrowingWorkerIsIgnored) {
  std::atomic<int> ran{0};
  task_->limit = 2;
  auto r = run_pool(task_, std::vector<int>{1, 2, 3}, [&](int i) {
    ++ran;
    if (i == 2) throw std::runtime_error("x");
  });
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(task_->err.load(), 0u);
}

TEST(PoolEmpty, ReturnsAtOnce) {
  FakeClock clock;
  TaskList jobs(1, clock);
  auto t = new_task(jobs, "up", "t", "d", 4, false);
  // The fake clock is never advanced here, so an empty list must return without waiting for a
  // tick.
  EXPECT_TRUE(run_pool(t, std::vector<int>{}, [](int) {}).has_value());
  EXPECT_EQ(t->active.load(), 0u);
}

}  // namespace
}  // namespace brimvale
