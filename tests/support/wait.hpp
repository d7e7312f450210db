// wait_for(predicate, timeout): the one way tests wait for another thread.
//
// Polls until the predicate holds; true when it did, false on time-out. The
// default time-out is generous on purpose: the whole suite also runs under the
// sanitizers on two loaded cores, where a wait that takes milliseconds alone
// can take seconds. A test that must show something does NOT happen checks
// after waiting for the state that rules it out (a waiter count, a sleeper
// count, a request that arrived), never after a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace brimvale::test {

inline constexpr std::chrono::milliseconds kWaitLimit{std::chrono::seconds(60)};

// `every` spaces the polls: a predicate that asks another process (the
// driver's task list) is asked less often than one that reads memory.
template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout = kWaitLimit,
              std::chrono::microseconds every = std::chrono::microseconds(200)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace brimvale::test
