// Runtime costs: no-op jobs through the elastic pool, and acquire/release
// pairs on the fair semaphore from 32 threads. Prints one line per figure.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/fair_semaphore.hpp"
#include "platform/runtime/thread_pool.hpp"

using namespace brimvale;
using Clock = std::chrono::steady_clock;

namespace {

double pool_jobs(int jobs) {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> left{jobs};
  bool all_done = false;
  const auto t0 = Clock::now();
  for (int i = 0; i < jobs; ++i) {
    auto started = spawn_detached([&] {
      if (left.fetch_sub(1) != 1) return;
      std::lock_guard lock(mu);
      all_done = true;
      cv.notify_all();
    });
    if (!started) {
      std::fprintf(stderr, "bench_runtime: %s\n", started.error().text().c_str());
      std::exit(1);
    }
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return all_done; });
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double semaphore_pairs(std::size_t permits, int threads, int pairs) {
  FairSemaphore sem(permits);
  const int per = pairs / threads;
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&] {
      CancelToken token;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < per; ++i) {
        sem.acquire(1, token);
        sem.release(1);
      }
    });
  }
  const auto t0 = Clock::now();
  go = true;
  for (auto& t : ts) t.join();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  constexpr int kJobs = 100000;
  pool_jobs(1000);  // warm the threads up
  const double pj = pool_jobs(kJobs);
  std::printf("pool: %d no-op jobs in %.1f ms, %.0f ns/job, %zu threads alive\n", kJobs, pj * 1e3,
              pj * 1e9 / kJobs, ThreadPool::async().threads());

  constexpr int kPairs = 1000000;
  for (std::size_t permits : {std::size_t(32), std::size_t(8), std::size_t(1)}) {
    const double s = semaphore_pairs(permits, 32, kPairs);
    std::printf("semaphore: %d acquire/release pairs, 32 threads, %zu permits: %.1f ms, %.0f ns/pair\n", kPairs,
                permits, s * 1e3, s * 1e9 / kPairs);
  }
  return 0;
}
