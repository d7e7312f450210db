// The rules a saved pair obeys: directions, blank names, nesting, due times.
#include <gtest/gtest.h>

#include <limits>

#include "core/sync/pair_rules.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

TEST(PairRules, ModesOutsideTheThreeBecomeTwoWay) {
  EXPECT_EQ(normalize_mode("up"), "up");
  EXPECT_EQ(normalize_mode("down"), "down");
  EXPECT_EQ(normalize_mode("two"), "two");
  EXPECT_EQ(normalize_mode("UP"), "two");
  EXPECT_EQ(normalize_mode(""), "two");
  EXPECT_EQ(normalize_mode(" up"), "two");
  EXPECT_EQ(mode_label("up"), "Máy → nơi lưu");
  EXPECT_EQ(mode_label("down"), "Nơi lưu → máy");
  EXPECT_EQ(mode_label("Down"), "Hai chiều");
}

TEST(PairRules, ABlankNameBecomesTheFolderName) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("   "));
  EXPECT_TRUE(is_blank("\t\u3000\u00a0"));
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_EQ(default_pair_name("/home/u/Ảnh/2024/"), "2024");
  EXPECT_EQ(default_pair_name("/home/u/Ảnh//2024/./"), "2024");
  EXPECT_EQ(default_pair_name("/"), "Đồng bộ");
  EXPECT_EQ(default_pair_name("//"), "Đồng bộ");
}

TEST(PairRules, NestingComparesComponentsNotText) {
  struct Case {
    const char* a;
    const char* b;
    bool nested;
  } cases[] = {
      {"/srv/Ảnh", "/srv/Ảnh", true},       {"/srv/Ảnh", "/srv/Ảnh2", false},
      {"/srv/Ảnh/", "/srv//Ảnh/2024", true}, {"/srv/Ảnh/2024", "/srv/Ảnh", true},
      {"/srv/Ảnh", "/srv/ảnh/2024", false},  {"/srv/./Ảnh", "/srv/Ảnh/x", true},
      {"/", "/anything", true},              {"/a\\b", "/a", false},
      {"/a\\b", "/a\\", false},              {"rel/a", "/rel/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_nested(c.a, c.b), c.nested) << c.a << " | " << c.b;
  }
}

TEST(PairRules, NestingSeesThroughLinks) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "real" / "inner");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "alias");
  EXPECT_FALSE(paths_nested((dir.path() / "alias").string(), (dir.path() / "real" / "inner").string()));
  EXPECT_TRUE(folders_nested(dir.path() / "alias", dir.path() / "real" / "inner"));
  EXPECT_TRUE(folders_nested(dir.path() / "real", dir.path() / "alias"));
  std::filesystem::create_directory(dir.path() / "other");
  EXPECT_FALSE(folders_nested(dir.path() / "alias", dir.path() / "other"));
}

TEST(PairRules, DueAfterEveryMinutesSinceTheLastRun) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    bool on;
    std::uint32_t every;
    std::int64_t last;
    std::int64_t now;
    bool due;
  } cases[] = {
      {true, 1, 1000, 1059, false},          // a second short of the minute
      {true, 1, 1000, 1060, true},           // exactly `every` minutes later
      {true, 5, 0, 1'700'000'000, true},     // never ran
      {false, 5, 0, 1'700'000'000, false},   // switched off
      {true, 0, 0, 1'700'000'000, false},    // by hand only
      {true, 1, 2000, 1000, false},          // clock set back
      {true, 1, 2000, 2060, true},           // ... until it passes last + every
      {true, 1, kMin, kMax, true},           // the difference saturates high
      {true, 1, kMax, kMin, false},          // ... and low
      {true, 4'294'967'295u, 0, kMax, true}, // the largest schedule
  };
  for (const auto& c : cases) {
    Pair p;
    p.on = c.on;
    p.every = c.every;
    p.last = c.last;
    EXPECT_EQ(pair_due(p, c.now), c.due) << c.every << " " << c.last << " " << c.now;
  }
}

}  // namespace
}  // namespace brimvale
