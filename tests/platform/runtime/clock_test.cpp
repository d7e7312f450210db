/*
 * Checks that sleep_for answers true when the full time passes and false when its token fires. The
 * tests wait on sleepers() until the sleeping thread is inside the call, so the cancel or advance
 * hits a sleep already in progress. SystemClock waits in real time. FakeClock moves only on
 * advance() or, with auto-advance on, straight to each deadline. It also records every sleep asked
 * of it.
 */
#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

TEST(SystemClockSleep, EndsWithinMillisecondsOfCancel) {
  SystemClock clock;
  CancelToken token;
  std::atomic<bool> result{true};
  std::atomic<bool> done{false};
  std::chrono::steady_clock::time_point ended;
  std::jthread t([&] {
    // result starts true, so reading false afterwards proves sleep_for itself answered false.
    result = clock.sleep_for(10s, token);
    ended = std::chrono::steady_clock::now();
    done = true;
  });
  EXPECT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
  const auto fired = std::chrono::steady_clock::now();
  token.cancel();
  t.join();
  EXPECT_FALSE(result.load());
  // A few milliseconds normally; the bound (far below the 10 s asked for)
  // leaves room for a loaded sanitizer run.
  EXPECT_LT(ended - fired, 2s);
}

TEST(SystemClockSleep, ChildTokenSleepEndsWhenParentFires) {
  SystemClock clock;
  CancelToken parent;
  // Only the parent is cancelled below; the child's sleep must end through that parent.
  CancelToken child = parent.child();
  std::atomic<bool> done{false};
  std::jthread t([&] {
    EXPECT_FALSE(clock.sleep_for(10s, child));
    done = true;
  });
  EXPECT_TRUE(wait_for([&] { return clock.sleepers() == 1; }));
  parent.cancel();
  EXPECT_TRUE(wait_for([&] { return done.load(); }));
}

TEST(SystemClockSleep, ShortSleepCompletes) {
  SystemClock clock;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.sleep_for(5ms, CancelToken()));
  // The check sets only a lower bound: a short sleep may overrun but never end early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5ms);
}

TEST(FakeClockSleep, WakesOnAdvanceOrCancel) {
  FakeClock clock;
  std::atomic<int> woke{0};
  std::jthread t([&] {
    EXPECT_TRUE(clock.sleep_for(3s, CancelToken()));
    woke = 1;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  // Short of its deadline: the sleeper is still counted and has not woken.
  clock.advance(2s);
  EXPECT_EQ(clock.sleepers(), 1);
  EXPECT_EQ(woke.load(), 0);
  // 2 s + 1 s reaches the 3 s deadline, so the sleeper wakes with true.
  clock.advance(1s);
  ASSERT_TRUE(wait_for([&] { return woke.load() == 1; }));
  t.join();

  CancelToken token;
  std::jthread c([&] { EXPECT_FALSE(clock.sleep_for(1h, token)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  token.cancel();
  c.join();
  // Both sleeps are recorded, the cancelled one as well. wait_for_sleeps with no time to wait
  // succeeds because the count is already met.
  EXPECT_EQ(clock.sleeps().size(), 2u);
  EXPECT_TRUE(clock.wait_for_sleeps(2, 0ms));
}

TEST(FakeClockSleep, AutoAdvanceMovesTimeToEachDeadline) {
  FakeClock clock;
  // With auto-advance each sleep moves the fake time to its deadline: 1 s + 3 s = 4 s on both
  // now() and wall_now().
  clock.set_auto_advance(true);
  const auto t0 = clock.now();
  const auto w0 = clock.wall_now();
  EXPECT_TRUE(clock.sleep_for(1s, CancelToken()));
  EXPECT_TRUE(clock.sleep_for(3s, CancelToken()));
  EXPECT_EQ(clock.now() - t0, 4s);
  EXPECT_EQ(clock.wall_now() - w0, 4s);
}

}  // namespace
}  // namespace brimvale
