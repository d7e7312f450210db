/*
 * Provides the real clock as a process-wide static, and a fake clock whose time moves only through
 * advance or auto-advance. FakeClock keeps its times, sleep log and sleeper count under one mutex
 * and signals each change on one condition variable. Sleepers, advance and the test waits all
 * react to that signal.
 */
#include "platform/runtime/clock.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

Clock& Clock::system() {
  static SystemClock clock;
  return clock;
}

bool SystemClock::sleep_for(Duration d, const CancelToken& token) {
  // Nothing notifies this local condition variable, so only the timeout or the token ends the
  // wait.
  Mutex mu;
  std::condition_variable_any cv;
  MutexLock lock(mu);
  std::stop_token st = token.stop_token();
  ++sleepers_;
  // Returns true only when the stop was requested (the predicate).
  bool stopped = cv.wait_for(lock.native(), st, d, [] { return false; });
  (void)stopped;
  --sleepers_;
  return !st.stop_requested();
}

FakeClock::FakeClock()
    : now_(TimePoint(std::chrono::hours(1000))),
      wall_(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1)) {}

Clock::TimePoint FakeClock::now() const {
  MutexLock lock(mu_);
  return now_;
}

Clock::WallTime FakeClock::wall_now() const {
  MutexLock lock(mu_);
  return wall_;
}

bool FakeClock::sleep_for(Duration d, const CancelToken& token) {
  MutexLock lock(mu_);
  // The sleep is logged and announced before the cancelled check, so wait_for_sleeps also counts
  // calls that return at once.
  sleeps_.push_back(d);
  cv_.notify_all();
  if (token.cancelled()) return false;
  if (auto_advance_) {
    now_ += d;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    cv_.notify_all();
    return !token.cancelled();
  }
  // The deadline is fixed at entry: a 5s sleep followed by advance(3s) twice wakes on the second
  // advance.
  const TimePoint deadline = now_ + d;
  ++sleepers_;
  cv_.notify_all();
  std::stop_token st = token.stop_token();
  // Turning auto-advance on later does not release this wait; only time passing the deadline, or
  // the token, does.
  cv_.wait(lock.native(), st, [&]() REQUIRES(mu_) { return now_ >= deadline; });
  --sleepers_;
  cv_.notify_all();
  return !st.stop_requested();
}

void FakeClock::advance(Duration d) {
  MutexLock lock(mu_);
  now_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  cv_.notify_all();
}

void FakeClock::set_auto_advance(bool on) {
  MutexLock lock(mu_);
  auto_advance_ = on;
  cv_.notify_all();
}

void FakeClock::set_wall(WallTime t) {
  MutexLock lock(mu_);
  wall_ = t;
}

std::vector<Clock::Duration> FakeClock::sleeps() const {
  MutexLock lock(mu_);
  return sleeps_;
}

int FakeClock::sleepers() const {
  MutexLock lock(mu_);
  return sleepers_;
}

bool FakeClock::wait_for_sleepers(int n, std::chrono::milliseconds timeout) const {
  MutexLock lock(mu_);
  return cv_.wait_for(lock.native(), timeout, [&]() REQUIRES(mu_) { return sleepers_ >= n; });
}

}  // namespace brimvale

namespace brimvale {

bool FakeClock::wait_for_sleeps(std::size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lock(mu_);
  return cv_.wait_for(lock.native(), timeout, [&]() REQUIRES(mu_) { return sleeps_.size() >= n; });
}

}  // namespace brimvale
