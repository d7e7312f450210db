#include "platform/runtime/fair_semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using test::wait_for;

// Records the order in which acquires return.
struct Order {
  std::mutex mu;
  std::vector<int> seen;
  void add(int i) {
    std::lock_guard lock(mu);
    seen.push_back(i);
  }
  std::vector<int> get() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// Starts a thread that asks for `n` permits, and waits until it is queued.
std::jthread queue_acquire(FairSemaphore& sem, std::size_t n, int tag, Order& order,
                           CancelToken token = CancelToken(), std::atomic<int>* failed = nullptr) {
  const std::size_t before = sem.waiting();
  std::jthread t([&sem, n, tag, &order, token, failed] {
    if (sem.acquire(n, token)) {
      order.add(tag);
    } else if (failed) {
      failed->fetch_add(1);
    }
  });
  EXPECT_TRUE(wait_for([&] { return sem.waiting() > before; }));
  return t;
}

TEST(FairSemaphore, ServesWaitersInArrivalOrder) {
  FairSemaphore sem(0);
  Order order;
  std::vector<std::jthread> ts;
  for (int i = 0; i < 5; ++i) ts.push_back(queue_acquire(sem, 1, i, order));
  for (int i = 0; i < 5; ++i) {
    sem.release(1);
    ASSERT_TRUE(wait_for([&] { return order.get().size() == std::size_t(i + 1); }));
  }
  EXPECT_EQ(order.get(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(FairSemaphore, BigRequestHoldsBackLaterRequestsThatWouldFit) {
  FairSemaphore sem(1);
  ASSERT_TRUE(sem.acquire(1, CancelToken()));  // 0 free
  Order order;
  auto big = queue_acquire(sem, 3, 3, order);
  auto small = queue_acquire(sem, 1, 1, order);
  sem.release(2);  // 2 free: the small one fits but must wait behind the big one
  EXPECT_EQ(sem.waiting(), 2u);
  EXPECT_TRUE(order.get().empty());
  sem.release(1);  // 3 free: big, then small waits for more
  ASSERT_TRUE(wait_for([&] { return order.get().size() == 1; }));
  EXPECT_EQ(order.get(), std::vector<int>{3});
  sem.release(1);
  ASSERT_TRUE(wait_for([&] { return order.get().size() == 2; }));
  EXPECT_EQ(order.get(), (std::vector<int>{3, 1}));
  EXPECT_EQ(sem.available(), 0u);
}

TEST(FairSemaphore, CancelledFrontRequestLetsTheOnesBehindThrough) {
  FairSemaphore sem(2);
  ASSERT_TRUE(sem.acquire(2, CancelToken()));
  sem.release(1);  // 1 free
  Order order;
  std::atomic<int> failed{0};
  CancelToken big_token;
  auto big = queue_acquire(sem, 4, 4, order, big_token, &failed);
  auto small = queue_acquire(sem, 1, 1, order);
  ASSERT_TRUE(wait_for([&] { return sem.waiting() == 2; }));
  EXPECT_TRUE(order.get().empty());
  big_token.cancel();
  ASSERT_TRUE(wait_for([&] { return order.get().size() == 1; }));
  EXPECT_EQ(order.get(), std::vector<int>{1});
  // The big request's thread notes its failure on its own time.
  EXPECT_TRUE(wait_for([&] { return failed.load() == 1; }));
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, CancelReturnsAtOnceAndHoldsNothing) {
  FairSemaphore sem(0);
  CancelToken token;
  std::atomic<bool> done{false};
  std::jthread t([&] {
    EXPECT_FALSE(sem.acquire(1, token));
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return sem.waiting() == 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  token.cancel();
  ASSERT_TRUE(wait_for([&] { return done.load(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));  // room for a loaded machine
  sem.release(1);
  EXPECT_EQ(sem.available(), 1u);
  // An already fired token with no free permit fails without queueing.
  FairSemaphore empty(0);
  EXPECT_FALSE(empty.acquire(1, token));
  EXPECT_EQ(empty.waiting(), 0u);
}

TEST(FairSemaphore, AddWakesWaiters) {
  FairSemaphore sem(0);
  Order order;
  auto a = queue_acquire(sem, 1, 1, order);
  auto b = queue_acquire(sem, 1, 2, order);
  sem.add(2);
  ASSERT_TRUE(wait_for([&] { return order.get().size() == 2; }));
  EXPECT_EQ(sem.available(), 0u);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, WithdrawTakesItsTurnAndDiscardsPermits) {
  FairSemaphore sem(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sem.acquire(1, CancelToken()));  // three jobs run
  Order order;
  auto waiting = queue_acquire(sem, 1, 1, order);  // a task already waits
  sem.withdraw(2);                                 // lower from 3 to 1
  auto later = queue_acquire(sem, 1, 2, order);    // registered after the change
  EXPECT_EQ(sem.waiting(), 3u);
  sem.release(1);  // first job ends: the waiting task gets it
  ASSERT_TRUE(wait_for([&] { return order.get().size() == 1; }));
  sem.release(1);  // second job ends: withdrawn
  sem.release(1);  // third: withdrawn too (the withdrawal wants two)
  EXPECT_EQ(sem.waiting(), 1u);  // only the later task is left in the queue
  EXPECT_EQ(order.get(), std::vector<int>{1});
  sem.release(1);  // the task that got a permit ends: the later one starts
  ASSERT_TRUE(wait_for([&] { return order.get().size() == 2; }));
  EXPECT_EQ(order.get(), (std::vector<int>{1, 2}));
  EXPECT_EQ(sem.available(), 0u);
  sem.release(1);
  EXPECT_EQ(sem.available(), 1u) << "one permit left in existence";
}

TEST(FairSemaphore, WithdrawWithFreePermitsIsImmediate) {
  FairSemaphore sem(5);
  sem.withdraw(3);
  EXPECT_EQ(sem.available(), 2u);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, PermitGivesBackUnlessForgotten) {
  auto sem = std::make_shared<FairSemaphore>(2);
  // Free permits are granted within the call.
  auto take = [&](std::size_t n, const CancelToken& token) {
    SemaphorePermit got;
    acquire_permit_async(sem, n, token, [&](SemaphorePermit p) { got = std::move(p); });
    return got;
  };
  {
    SemaphorePermit p = take(2, CancelToken());
    ASSERT_TRUE(p);
    EXPECT_EQ(sem->available(), 0u);
  }
  EXPECT_EQ(sem->available(), 2u);
  {
    SemaphorePermit p = take(1, CancelToken());
    ASSERT_TRUE(p);
    p.forget();
  }
  EXPECT_EQ(sem->available(), 1u);
  CancelToken fired;
  fired.cancel();
  EXPECT_FALSE(take(2, fired));
}

TEST(FairSemaphore, AsyncRequestsQueueWithoutAThreadInArrivalOrder) {
  FairSemaphore sem(1);
  Order order;
  std::atomic<int> refused{0};
  auto ask = [&](std::size_t n, int tag, CancelToken token = CancelToken()) {
    sem.acquire_async(n, token, [&, tag](bool granted) {
      if (granted) {
        order.add(tag);
      } else {
        ++refused;
      }
    });
  };
  ask(1, 1);  // free: granted at once, on this thread
  EXPECT_EQ(order.get(), std::vector<int>{1});
  CancelToken second;
  ask(1, 2, second);
  ask(2, 3);  // a big request holds back the one behind it
  ask(1, 4);
  auto sync = queue_acquire(sem, 1, 5, order);
  EXPECT_EQ(sem.waiting(), 4u);
  // A cancelled request settles at once and lets the next one be considered.
  second.cancel();
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(sem.waiting(), 3u);
  sem.release(1);  // 1 free: 3 still needs 2
  EXPECT_EQ(order.get(), std::vector<int>{1});
  sem.add(1);  // 3 gets both
  EXPECT_EQ(order.get(), (std::vector<int>{1, 3}));
  // One permit at a time: a blocked thread records itself when it wakes,
  // which may come before a callback run by the releasing thread.
  sem.release(1);  // 4 (its callback runs on this thread); 5 still waits
  EXPECT_EQ(order.get(), (std::vector<int>{1, 3, 4}));
  sem.release(1);  // the blocked acquire
  EXPECT_TRUE(wait_for([&] { return order.get().size() == 4; }));
  EXPECT_EQ(order.get(), (std::vector<int>{1, 3, 4, 5}));
  // A fired token before asking: refused on this thread, nothing queued.
  CancelToken fired;
  fired.cancel();
  ask(1, 6, fired);
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(sem.waiting(), 0u);
}

TEST(FairSemaphore, AsyncGrantAndCancelRacingSettleEachRequestOnce) {
  // Many requests, half of them cancelled from other threads while permits move.
  auto sem = std::make_shared<FairSemaphore>(2);
  constexpr int kRequests = 400;
  std::atomic<int> settled{0};
  std::atomic<int> held{0};
  std::atomic<int> most{0};
  std::vector<CancelToken> tokens(kRequests);
  for (int i = 0; i < kRequests; ++i) {
    acquire_permit_async(sem, 1, tokens[i], [&](SemaphorePermit p) {
      if (p) {
        const int now = ++held;
        int m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        --held;
        p.reset();
      }
      ++settled;
    });
  }
  std::vector<std::jthread> cancellers;
  for (int t = 0; t < 4; ++t) {
    cancellers.emplace_back([&, t] {
      for (int i = t; i < kRequests; i += 8) tokens[i].cancel();
    });
  }
  cancellers.clear();
  EXPECT_TRUE(wait_for([&] { return settled.load() == kRequests; }));
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(sem->available(), 2u);
  EXPECT_EQ(sem->waiting(), 0u);
}

TEST(FairSemaphore, ManyThreadsNeverExceedPermits) {
  FairSemaphore sem(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::jthread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(sem.acquire(1, CancelToken()));
        int now = ++inside;
        int m = most.load();
        while (now > m && !most.compare_exchange_weak(m, now)) {
        }
        --inside;
        sem.release(1);
      }
    });
  }
  ts.clear();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(sem.available(), 3u);
}

}  // namespace
}  // namespace brimvale
