// wait_for(predicate, timeout): polls until the predicate holds (tests only).
#pragma once

#include <chrono>
#include <thread>

namespace brimvale::testing {

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace brimvale::testing
