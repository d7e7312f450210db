#include "core/update/version.hpp"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

TEST(ParseVersion, ReadsLeniently) {
  struct Case {
    const char* text;
    VersionNumber want;
  } cases[] = {
      {"1.2.0", {1, 2, 0}},
      {"  v1.3.0 ", {1, 3, 0}},
      {"vv2", {2}},
      {"V2.0", {0, 0}},  // an upper-case V spoils the first piece
      {"1..3", {1, 0, 3}},
      {"", {0}},
      {"1.3.0-rc1", {1, 3, 0}},
      {"1.2.0+build.7", {1, 2, 0}},
      {"1. 2", {1, 0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {"18446744073709551616.1", {0, 1}},  // too large for 64 bits
      {"1.x.2", {1, 0, 2}},
      {"\xE3\x80\x80" "2.1\xC2\xA0", {2, 1}},  // U+3000 and U+00A0 are white space
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(VersionNewer, ComparesComponentByComponent) {
  struct Case {
    const char* offered;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.2", "1.2.0", false},         {"1.2.0", "1.2", false},
      {"1.2.0-hotfix", "1.2.0", false}, {"1.3.0-rc1", "1.3.0", false},
      {"1.3.0", "1.3.0-rc1", false},    {"1.2.1", "1.2.0", true},
      {"1.10.0", "1.9", true},          {"1.9", "1.10", false},
      {"vv2", "1.2.0", true},           {"2", "1.2.0", true},
      {"V2.0", "1.2.0", false},         {"1.1.9", "1.2.0", false},
      {"1..3", "1.0.2", true},          {"1.2.0.1", "1.2.0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(version_newer(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
  }
}

}  // namespace
}  // namespace brimvale
