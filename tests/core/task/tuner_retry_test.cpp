/*
 * Tests the automatic thread tuner and per-item retry. TunerRun feeds the pure tuner_decide one
 * sample at a time: it moves time on 4 s and adds bps*4 bytes per sample. TunerOnTask runs
 * auto_tune_threads against a real Task with a FakeClock, to check the logged texts and how queued
 * retries are taken. Retry runs retry_item with a clock that returns from sleeps at once and
 * records them, so the backoff waits can be compared exactly. The expected climb of the limit runs
 * 4, 6, 9, 13, 19, 28, 32.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/task/pool.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;

// Drives the pure tuner one 4-second sample at a time.
struct TunerRun {
  // A fixed start time that does not depend on the real clock.
  Clock::TimePoint now = Clock::TimePoint(std::chrono::hours(1000));
  ThreadTuner t{now, 0, 0.0, 4, 0};
  // done adds up bytes across samples the way a task's counter would. limit changes only when
  // tuner_decide returns a change.
  std::uint64_t done = 0;
  std::uint64_t limit = 4;

  // One sample at `bps`; returns the limit after it.
  std::uint64_t sample(double bps, std::uint64_t queued = 1000, std::uint64_t retries = 0) {
    // Each sample is exactly 4 s after the previous one, so the speed is the bytes added divided
    // by 4.
    now += 4s;
    done += static_cast<std::uint64_t>(bps * 4);
    if (auto c = tuner_decide(t, done, limit, retries, queued, now)) {
      // Every change must start from the limit the caller holds.
      EXPECT_EQ(c->from, limit);
      limit = c->to;
    }
    return limit;
  }
};

// Speed starts at 1 MiB/s and rises 1.5 times per sample. Each rise moves one step up the
// sequence, up to the cap of 32, where the seventh sample holds.
TEST(ThreadTuner, RisingSpeedClimbsTheWholeSequenceThenHolds) {
  TunerRun r;
  std::vector<std::uint64_t> limits;
  double bps = 1 << 20;
  for (int i = 0; i < 7; ++i, bps *= 1.5) limits.push_back(r.sample(bps));
  EXPECT_EQ(limits, (std::vector<std::uint64_t>{6, 9, 13, 19, 28, 32, 32}));
  EXPECT_EQ(r.t.cooldown, 4u) << "holding at the cap counts four samples down";
}

// 1000 then 2000 climb to 9. 1800 is 90 % of the 2000 reference, below the 93 % line, so the limit
// goes back to the previous 6. The next five samples are ignored, and the fifth (5000 + 4 × 5000 =
// 25000) becomes the new reference.
TEST(ThreadTuner, FallsBackBelow93PercentThenLetsFiveSamplesPass) {
  TunerRun r;
  EXPECT_EQ(r.sample(1000), 6);
  EXPECT_EQ(r.sample(2000), 9);   // previous = 6
  EXPECT_EQ(r.sample(1800), 6);   // 90 % of the reference
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.sample(5000 + i * 5000), 6) << "cooldown sample " << i;
  EXPECT_EQ(r.t.best, 25000) << "the fifth becomes the reference";
  EXPECT_EQ(r.sample(40000), 9);  // decisions resume
}

// 1050 is 5 % above 1000, so it counts as steady. The limit holds and four samples are skipped
// even at far higher speeds, after which 200000 climbs to 9.
TEST(ThreadTuner, SteadySpeedHoldsForFourSamples) {
  TunerRun r;
  EXPECT_EQ(r.sample(1000), 6);
  EXPECT_EQ(r.sample(1050), 6);  // within 7 %: steady
  EXPECT_EQ(r.t.cooldown, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.sample(99999), 6);
  EXPECT_EQ(r.sample(200000), 9);
}

// A retry halves 13 to 6 by integer division, and two samples then pass before decisions resume.
TEST(ThreadTuner, RetryHalvesAndThenTwoSamplesPass) {
  TunerRun r;
  r.limit = 13;
  EXPECT_EQ(r.sample(1000, 1000, 1), 6);
  EXPECT_EQ(r.sample(100000), 6);
  EXPECT_EQ(r.sample(100000), 6);
  EXPECT_EQ(r.t.best, 100000) << "the second sample after a retry is the reference";
  // The floor is 2: halving 3 gives 2, and 2 stays 2.
  for (std::uint64_t from : {3u, 2u}) {
    TunerRun s;
    s.limit = from;
    EXPECT_EQ(s.sample(1000, 1000, 2), 2u);
  }
}

// With 5 queued items against a limit of 8, no speed raises the limit and the cooldown is not
// spent. A retry still halves 8 to 4.
TEST(ThreadTuner, FewerQueuedThanLimitChangesNothingAndKeepsCooldown) {
  TunerRun r;
  r.limit = 8;
  r.t.cooldown = 3;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.sample(1e9, 5), 8u);
  EXPECT_EQ(r.t.cooldown, 3u);
  EXPECT_EQ(r.sample(1e9, 5, 1), 4u) << "only a retry lowers it then";
}

// A sample is due only once a full 4 s has passed since the last one, auto mode is on and the task
// is not paused. At 3999 ms it is not yet due.
TEST(ThreadTuner, SamplesOnlyWhenDueAutoAndNotPaused) {
  ThreadTuner t{Clock::TimePoint(std::chrono::hours(1)), 0, 0, 4, 0};
  const auto at = t.sample;
  EXPECT_FALSE(tuner_due(t, true, false, at + 3999ms));
  EXPECT_TRUE(tuner_due(t, true, false, at + 4s));
  EXPECT_FALSE(tuner_due(t, false, false, at + 10s));
  EXPECT_FALSE(tuner_due(t, true, true, at + 10s));
}

class TunerOnTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // UTC0 makes log stamps equal the fake wall clock, so 10:00 plus 4 s reads 10:00:04.
    setenv("TZ", "UTC0", 1);
    tzset();
    clock_.set_wall(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1) + 10h);
  }
  // One tuner period: 4 s pass and the given bytes are added to the task before auto_tune_threads
  // looks at it.
  void step(std::uint64_t bytes, std::uint64_t queued = 100) {
    clock_.advance(4s);
    task_->done += bytes;
    auto_tune_threads(tuner_, *task_, queued);
  }
  FakeClock clock_;
  TaskList jobs_{1, clock_};
  // Auto threads on, so the limit starts at 4.
  std::shared_ptr<Task> task_ = new_task(jobs_, "up", "t", "d", 8, true);
  ThreadTuner tuner_ = new_thread_tuner(*task_);
};

TEST_F(TunerOnTask, LogsEachChangeWithTheSpeed) {
  // 4 MiB over 4 s is 1 MiB/s, shown as 1.0 MB/s, and 6 MiB gives 1.5 MB/s.
  step(4 << 20);  // 1 MiB/s
  step(6 << 20);
  EXPECT_EQ(task_->limit.load(), 9u);
  clock_.advance(4s);
  task_->done += 0;  // speed 0 after a rise: falls back to 6
  auto_tune_threads(tuner_, *task_, 100);
  EXPECT_EQ(task_log(*task_), (std::vector<std::string>{
                                  "10:00:04 Tự động: 4 → 6 luồng (1.0 MB/s)",
                                  "10:00:08 Tự động: 6 → 9 luồng (1.5 MB/s)",
                                  "10:00:12 Tự động: 9 → 6 luồng (0 B/s)",
                              }));
}

// The limit starts at 13 with two retries queued. After only 3 s nothing is due, so the retries
// stay queued.
TEST_F(TunerOnTask, RetriesAreTakenAtEachSampleAndNotBefore) {
  task_->limit = 13;
  task_->retries = 2;
  clock_.advance(3s);
  auto_tune_threads(tuner_, *task_, 100);
  EXPECT_EQ(task_->retries.load(), 2u) << "not due: retries untouched";
  // step adds 4 s, 7 s in all, so a sample runs: the retries are taken and reset to 0, and the
  // limit halves to 6.
  step(1000);
  EXPECT_EQ(task_->retries.load(), 0u);
  EXPECT_EQ(task_->limit.load(), 6u);
  // While paused no sample runs, so a new retry waits and the limit stays.
  set_task_paused(*task_, true);
  task_->retries = 1;
  step(1000);
  EXPECT_EQ(task_->retries.load(), 1u) << "no sample while paused";
  EXPECT_EQ(task_->limit.load(), 6u);
}

class Retry : public ::testing::Test {
 protected:
  // Sleeps return at once but are still recorded, so the backoff waits can be checked without
  // waiting.
  void SetUp() override { clock_.set_auto_advance(true); }
  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    // The stamp is eight characters plus a space.
    for (auto& l : task_log(*task_)) out.push_back(l.substr(9));  // drop "HH:MM:SS "
    return out;
  }
  FakeClock clock_;
  TaskList jobs_{1, clock_};
  std::shared_ptr<Task> task_ = new_task(jobs_, "up", "t", "d", 8, false);
};

// Four attempts are the first try plus three retries, with waits of 1, 3 and 9 s, tripling each
// time. The item is listed in task_cur during every attempt and removed after. Each retry logs the
// outer message, and only the final failure counts in err and fails.
TEST_F(Retry, FourPlainFailuresRetryThreeTimesWithGrowingWaits) {
  int attempts = 0;
  std::vector<std::vector<std::string>> cur_seen;
  retry_item(task_, "a.txt", [&]() -> Result<void> {
    ++attempts;
    cur_seen.push_back(task_cur(*task_));
    // Only the outer message should show in the retry and failure texts.
    return fail(Error::wrap("Rớt mạng", Error("reset by peer")));
  });
  EXPECT_EQ(attempts, 4);
  for (auto& c : cur_seen) EXPECT_EQ(c, std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(task_cur(*task_).empty());
  EXPECT_EQ(clock_.sleeps(), (std::vector<Clock::Duration>{1s, 3s, 9s}));
  EXPECT_EQ(task_->retries.load(), 3u);
  EXPECT_EQ(task_->err.load(), 1u);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Thử lại a.txt (Rớt mạng)", "Thử lại a.txt (Rớt mạng)",
                                                   "Thử lại a.txt (Rớt mạng)", "a.txt: Rớt mạng"}));
  EXPECT_EQ(task_fails(*task_), std::vector<std::string>{"a.txt: Rớt mạng"});
}

// A fatal error, or an auth_lost one even as the cause inside a wrap, ends the item after one
// attempt with no sleep or retry. It is recorded with e.text().
TEST_F(Retry, FatalOrAuthLostIsRecordedAtOnceEvenAsACause) {
  const std::vector<Error> finals{Error::fatal("Không tìm thấy tệp"),
                                  Error::wrap("Không tải được", Error::auth_lost("Phiên đăng nhập đã hết"))};
  for (const Error& e : finals) {
    auto t = new_task(jobs_, "up", "t", "d", 8, false);
    int attempts = 0;
    retry_item(t, "b.txt", [&]() -> Result<void> {
      ++attempts;
      return fail(e);
    });
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(t->retries.load(), 0u);
    EXPECT_EQ(task_fails(*t), std::vector<std::string>{"b.txt: " + e.text()});
  }
  EXPECT_TRUE(clock_.sleeps().empty());
}

// Two failures then success: two waits of 1 s and 3 s, two retry lines, and nothing recorded as an
// error.
TEST_F(Retry, SuccessOnTheThirdAttemptRecordsNoError) {
  int attempts = 0;
  retry_item(task_, "c.txt", [&]() -> Result<void> {
    if (++attempts < 3) return fail("tạm lỗi");
    task_->ok += 1;
    return {};
  });
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(task_->err.load(), 0u);
  EXPECT_EQ(task_->ok.load(), 1u);
  EXPECT_EQ(clock_.sleeps(), (std::vector<Clock::Duration>{1s, 3s}));
  EXPECT_EQ(log_texts().size(), 2u);
}

// A task already cancelled makes no attempt and writes no log.
TEST_F(Retry, NothingAttemptedOrRecordedAfterCancellation) {
  task_->cancel.cancel();
  int attempts = 0;
  retry_item(task_, "d.txt", [&]() -> Result<void> {
    ++attempts;
    return fail("x");
  });
  EXPECT_EQ(attempts, 0);
  EXPECT_TRUE(task_log(*task_).empty());

  // A failure that comes back after cancel is not recorded or retried, and the item still leaves
  // task_cur.
  auto t = new_task(jobs_, "up", "t", "d", 8, false);
  retry_item(t, "e.txt", [&]() -> Result<void> {
    ++attempts;
    t->cancel.cancel();  // stopped during the attempt
    return fail("Đã huỷ");
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(t->err.load(), 0u);
  EXPECT_EQ(t->retries.load(), 0u);
  EXPECT_TRUE(task_log(*t).empty());
  EXPECT_TRUE(task_cur(*t).empty());
}

// Without auto-advance the retry wait blocks. The test waits until the thread is asleep, then
// cancels; cancelling ends the wait early, so no second attempt is made and no error is recorded.
TEST_F(Retry, CancelDuringTheWaitEndsTheItemQuietly) {
  clock_.set_auto_advance(false);
  int attempts = 0;
  std::jthread th([&] {
    retry_item(task_, "f.txt", [&]() -> Result<void> {
      ++attempts;
      return fail("tạm lỗi");
    });
  });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, test::kWaitLimit));
  task_->cancel.cancel();
  th.join();
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(task_->err.load(), 0u);
  EXPECT_EQ(log_texts(), std::vector<std::string>{"Thử lại f.txt (tạm lỗi)"});
}

}  // namespace
}  // namespace brimvale
