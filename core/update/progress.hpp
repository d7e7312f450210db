// ProgressThrottle: decides which download chunks produce an "upd-prog" event.
//
// The first chunk always sends (the last-event time starts one second before
// the download), later ones at most once per 200 ms, and the chunk that makes
// done equal total always sends. The decision and the send happen under one
// mutex, so events leave in order. Any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime/clock.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

class ProgressThrottle {
 public:
  using Send = std::function<void(std::uint64_t done, std::uint64_t total)>;

  ProgressThrottle(const Clock& clock, Send send);

  // Called after each chunk has been written.
  void chunk(std::uint64_t done, std::uint64_t total);

 private:
  const Clock& clock_;
  Send send_;
  Mutex mu_;
  Clock::TimePoint last_ GUARDED_BY(mu_);
};

}  // namespace brimvale
