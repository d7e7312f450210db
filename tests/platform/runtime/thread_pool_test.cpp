#include "platform/runtime/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/runtime/blocking.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using test::wait_for;

TEST(ThreadPool, GrowsSoBlockedJobsNeverStarveEachOther) {
  // Each job waits for all the others: only a pool that grows past the number
  // of processors can finish this.
  ThreadPool pool;
  constexpr int kJobs = 40;
  std::latch all_started(kJobs);
  std::atomic<int> finished{0};
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      all_started.arrive_and_wait();
      ++finished;
    }));
  }
  ASSERT_TRUE(wait_for([&] { return finished.load() == kJobs; }));
  EXPECT_GE(pool.threads(), std::size_t(kJobs));
}

TEST(ThreadPool, ReusesIdleThreads) {
  ThreadPool pool;
  std::atomic<int> n{0};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(pool.spawn([&] { ++n; }));
    ASSERT_TRUE(wait_for([&] { return n.load() == i + 1 && pool.idle() == pool.threads(); }));
  }
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(ThreadPool, IdleThreadsEnd) {
  ThreadPool pool(ThreadPool::Options{20ms, "t"});
  std::atomic<int> n{0};
  // Four jobs that wait for each other: four threads to end.
  std::latch together(4);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      ++n;
      together.arrive_and_wait();
    }));
  }
  ASSERT_TRUE(wait_for([&] { return n.load() == 4; }));
  EXPECT_TRUE(wait_for([&] { return pool.threads() == 0; }, 2000ms));
  ASSERT_TRUE(pool.spawn([&] { ++n; }));
  EXPECT_TRUE(wait_for([&] { return n.load() == 5; }));
}

TEST(ThreadPool, ThrowingJobDoesNotTakeThePoolDown) {
  ThreadPool pool;
  std::atomic<int> n{0};
  ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.spawn([&] { ++n; }));
  EXPECT_TRUE(wait_for([&] { return n.load() == 1; }));
}

TEST(ThreadPool, DestructorWaitsForRunningJobs) {
  std::atomic<bool> done{false};
  {
    ThreadPool pool;
    std::latch started(1);
    ASSERT_TRUE(pool.spawn([&] {
      started.count_down();
      // Still running when the pool goes: the destructor must wait for it.
      std::this_thread::sleep_for(20ms);
      done = true;
    }));
    started.wait();
  }
  EXPECT_TRUE(done.load());
}

TEST(ThreadPool, BeyondItsBoundJobsWaitForAFreeThread) {
  ThreadPool pool(ThreadPool::Options{10000ms, "t", 2});
  std::latch gate(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      gate.wait();
      ++ran;
    }));
  }
  EXPECT_TRUE(wait_for([&] { return pool.threads() == 2 && pool.queued() == 4; }));
  EXPECT_EQ(ran.load(), 0);
  gate.count_down();
  EXPECT_TRUE(wait_for([&] { return ran.load() == 6; }));
  EXPECT_LE(pool.threads(), 2u);
}

// Runs `body` in a child process under a user id of its own whose process
// limit leaves room for `threads` more threads; answers the child's exit code.
int run_under_thread_limit(int threads, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 4000);
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
    const rlimit limit{static_cast<rlim_t>(threads + 1), static_cast<rlim_t>(threads + 1)};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(91);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ThreadPool, ThreadTheSystemRefusesIsAClearErrorAndItsJobNeverRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the child a user id of its own";
  const int code = run_under_thread_limit(2, [] {
    std::latch gate(1);
    std::atomic<int> ran{0};
    int started = 0;
    std::string refused;
    {
      ThreadPool pool(ThreadPool::Options{10000ms, "t", 16});
      for (int i = 0; i < 5; ++i) {
        auto r = pool.spawn([&] {
          gate.wait();
          ++ran;
        });
        if (r) {
          ++started;
        } else {
          refused = r.error().text();
        }
      }
      gate.count_down();
    }  // the pool's end waits for every job it runs: a refused one that ran anyway shows now
    if (started != 2 || ran.load() != 2) return 2;
    if (refused != "Không tạo được luồng mới: Resource temporarily unavailable (os error 11)") return 3;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(BlockingJob, JobsThatWaitForJobsFinishWhenTheyTakeEveryThreadOfThePool) {
  // As many outer jobs as the pool has threads, each waiting for an inner job
  // queued behind them: the waiters run the inner jobs themselves.
  const std::size_t n = ThreadPool::blocking().max_threads();
  std::latch outers_running(static_cast<std::ptrdiff_t>(n));
  std::vector<BlockingJob<int>> outers;
  for (std::size_t i = 0; i < n; ++i) {
    outers.push_back(spawn_blocking("outer", [&] {
      // Every thread of the pool is an outer job before any inner one exists.
      outers_running.arrive_and_wait();
      auto inner = spawn_blocking("inner", [] { return 1; });
      auto r = inner.wait(CancelToken());
      return r ? *r : 0;
    }));
  }
  int sum = 0;
  for (auto& o : outers) {
    auto r = o.wait(CancelToken());
    sum += r ? *r : 0;
  }
  EXPECT_EQ(sum, static_cast<int>(n));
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
  EXPECT_EQ(r.error().text(),
            "blocking job " + std::to_string(job.id()) + " (read_local_dir) panicked: disk on fire");
}

TEST(BlockingJob, CancelledBeforeItRanNeverRuns) {
  CancelToken start;
  start.cancel();
  std::atomic<bool> ran{false};
  auto job = spawn_blocking("measure_paths", [&] { ran = true; }, start);
  auto r = job.wait(CancelToken());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "blocking job " + std::to_string(job.id()) + " (measure_paths) was cancelled");
  EXPECT_FALSE(ran.load());
}

TEST(BlockingJob, WaiterStopsAtOnceWhenItsTokenFires) {
  // The job outlives the test's frame (its waiter gave up): it owns its latch
  // and its flag.
  auto release = std::make_shared<std::latch>(1);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto job = spawn_blocking("dialog", [release, started] {
    *started = true;
    release->wait();
    return 1;
  });
  CancelToken token;
  // Fires once the job runs, so the waiter cannot have had its value.
  std::jthread canceller([&] {
    ASSERT_TRUE(wait_for([&] { return started->load(); }));
    token.cancel();
  });
  auto r = job.wait(token);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("was cancelled"), std::string::npos);
  release->count_down();
}

}  // namespace
}  // namespace brimvale
