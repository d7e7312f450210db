// Worker-pool overhead: 100,000 no-op items through run_pool at limit 32.
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/task/pool.hpp"
#include "core/task/task.hpp"

using namespace brimvale;

int main() {
  constexpr int kItems = 100000;
  TaskList jobs(1);
  for (int round = 0; round < 3; ++round) {
    auto task = new_task(jobs, "up", "bench", "-", 32, false);
    std::vector<int> items(kItems);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = run_pool(task, std::move(items), [task](int) { task->ok.fetch_add(1); });
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("run_pool: %d no-op items at limit 32 in %.1f ms (%.0f ns/item, ok=%llu, %s)\n", kItems, s * 1e3,
                s * 1e9 / kItems, static_cast<unsigned long long>(task->ok.load()), r ? "done" : "cancelled");
  }
  return 0;
}
