/*
 * Forwards a chunk when 200 ms have passed since the last send or done equals total; last_ moves
 * only on a send.
 */
#include "core/update/progress.hpp"
#include "platform/mutex.hpp"

namespace brimvale {

ProgressThrottle::ProgressThrottle(const Clock& clock, Send send)
    : clock_(clock), send_(std::move(send)), last_(clock.now() - std::chrono::seconds(1)) {}

void ProgressThrottle::chunk(std::uint64_t done, std::uint64_t total) {
  MutexLock lock(mu_);
  const Clock::TimePoint now = clock_.now();
  // A clock that went backwards counts as no time passed, not as a negative gap.
  const Clock::Duration since = now > last_ ? now - last_ : Clock::Duration::zero();
  if (since >= std::chrono::milliseconds(200) || done == total) {
    last_ = now;
    send_(done, total);
  }
}

}  // namespace brimvale
