#include "core/update/progress.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace brimvale {
namespace {

using namespace std::chrono_literals;
using Event = std::pair<std::uint64_t, std::uint64_t>;

TEST(UpdateProgress, FirstChunkThenAtMostOnePer200msAndAlwaysTheLast) {
  FakeClock clock;
  std::vector<Event> sent;
  ProgressThrottle throttle(clock, [&](std::uint64_t d, std::uint64_t t) { sent.push_back({d, t}); });

  throttle.chunk(10, 100);  // first: always
  clock.advance(100ms);
  throttle.chunk(20, 100);  // 100 ms after the last event: none
  clock.advance(99ms);
  throttle.chunk(30, 100);  // 199 ms: none
  clock.advance(1ms);
  throttle.chunk(40, 100);  // 200 ms: sends
  throttle.chunk(50, 100);
  clock.advance(50ms);
  throttle.chunk(100, 100);  // done == total: always
  EXPECT_EQ(sent, (std::vector<Event>{{10, 100}, {40, 100}, {100, 100}}));
}

TEST(UpdateProgress, UnknownTotalSendsOnlyByTime) {
  FakeClock clock;
  std::vector<Event> sent;
  ProgressThrottle throttle(clock, [&](std::uint64_t d, std::uint64_t t) { sent.push_back({d, t}); });
  for (std::uint64_t done = 1; done <= 10; ++done) {
    throttle.chunk(done, 0);
    clock.advance(70ms);
  }
  // Events at 0, 210, 420 and 630 ms.
  EXPECT_EQ(sent, (std::vector<Event>{{1, 0}, {4, 0}, {7, 0}, {10, 0}}));
}

}  // namespace
}  // namespace brimvale
