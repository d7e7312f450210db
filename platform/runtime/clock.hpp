// Clock: the one source of time for every time-driven rule.
//
// Retries, back-off, the thread tuner's samples, pauses, the token cache and
// the scheduler read time and sleep through a Clock handed to them, so tests
// substitute a FakeClock and run seconds of waiting in microseconds.
//
// `SystemClock` is thread-safe; its only state is the count of its sleepers. `FakeClock` is thread-safe; its
// sleepers wake when `advance` moves time past their deadline, or at once in
// auto-advance mode (time jumps to the deadline of each sleep).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <vector>

#include "platform/runtime/cancel.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time.
  virtual TimePoint now() const = 0;
  // Calendar time (for log stamps and RFC 3339 times).
  virtual WallTime wall_now() const = 0;
  // Sleeps for `d`, or until `token` fires. Returns false when cancelled.
  virtual bool sleep_for(Duration d, const CancelToken& token) = 0;

  // The process-wide real clock.
  static Clock& system();
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  bool sleep_for(Duration d, const CancelToken& token) override;
  // Number of threads inside sleep_for now (tests cancel a sleep once it
  // runs, instead of guessing how long starting one takes).
  int sleepers() const { return sleepers_.load(); }

 private:
  std::atomic<int> sleepers_{0};
};

// A clock for tests. Starts at an arbitrary fixed point.
class FakeClock final : public Clock {
 public:
  FakeClock();
  TimePoint now() const override;
  WallTime wall_now() const override;
  bool sleep_for(Duration d, const CancelToken& token) override;

  // Moves time forward and wakes every sleeper whose deadline has passed.
  void advance(Duration d);
  // In auto-advance mode each sleep moves time to its own deadline at once.
  void set_auto_advance(bool on);
  void set_wall(WallTime t);
  // Every duration passed to sleep_for so far, in call order.
  std::vector<Duration> sleeps() const;
  // Number of threads currently blocked in sleep_for.
  int sleepers() const;
  // Blocks (really) until at least `n` threads sleep, or `timeout` passes.
  bool wait_for_sleepers(int n, std::chrono::milliseconds timeout) const;
  // Blocks (really) until sleep_for has been called `n` times in all, or `timeout` passes.
  bool wait_for_sleeps(std::size_t n, std::chrono::milliseconds timeout) const;

 private:
  mutable Mutex mu_;
  mutable std::condition_variable_any cv_;
  TimePoint now_ GUARDED_BY(mu_);
  WallTime wall_ GUARDED_BY(mu_);
  bool auto_advance_ GUARDED_BY(mu_) = false;
  int sleepers_ GUARDED_BY(mu_) = 0;
  std::vector<Duration> sleeps_ GUARDED_BY(mu_);
};

}  // namespace brimvale
