/*
 * Checks that parse_rfc3339 turns full RFC 3339 time stamps into Unix seconds and refuses partial
 * or malformed ones, and that rfc3339_seconds_or_zero gives 0 for each refused text.
 */
#include "core/lib/rfc3339.hpp"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(Rfc3339, ReadsDriveTimesWithEveryOffsetFormAndDropsTheFraction) {
  // Every offset form names the same instant. 17:20:30+07:00 less seven hours and 06:50:30-03:30
  // plus three and a half hours are both 10:20:30Z, which is 1682936430. The leap second 23:59:60
  // reads as the next second, 1483228800.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"2023-05-01T10:20:30.123Z", 1682936430},
      {"2023-05-01T10:20:30Z", 1682936430},
      {"2023-05-01t10:20:30.999999999z", 1682936430},
      {"2023-05-01 10:20:30Z", 1682936430},
      {"2023-05-01T17:20:30+07:00", 1682936430},
      {"2023-05-01T06:50:30-03:30", 1682936430},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2016-12-31T23:59:60Z", 1483228800},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_rfc3339(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(Rfc3339, RefusesWhatIsNotAFullTimeStamp) {
  for (const char* text : {"", "2023-05-01", "2023-05-01T10:20:30", "2023-05-01T10:20Z",
                           "2023-5-01T10:20:30Z", "2023-05-01T10:20:30.Z", "2023-13-01T00:00:00Z",
                           "2023-02-29T00:00:00Z", "2023-05-01T24:00:00Z", "2023-05-01T10:20:30+0700",
                           "2023-05-01T10:20:30Z ", "2023-05-01X10:20:30Z", "not a time"}) {
    EXPECT_FALSE(parse_rfc3339(text)) << text;
    EXPECT_EQ(rfc3339_seconds_or_zero(text), 0) << text;
  }
}

}  // namespace
}  // namespace brimvale
