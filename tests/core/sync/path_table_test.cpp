// The path tables of a sync run: look-ups, replacement of a repeated path, and
// the order of the items, against std::unordered_map as the model.
#include "core/sync/path_table.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/sync/plan.hpp"

namespace brimvale {
namespace {

std::string path_of(int i) { return "d" + std::to_string(i % 7) + "/f-" + std::to_string(i); }

// Through many growths, with every fifth insertion repeating an earlier path:
// the table finds what the model holds, and nothing else.
TEST(SyncPathTable, FindsWhatAMapWouldThroughGrowthAndRepeats) {
  LocalListing table;
  std::unordered_map<std::string, std::uint64_t> model;
  std::vector<std::string> order;  // first insertion of each path
  for (int i = 0; i < 5000; ++i) {
    const std::string rel = i % 5 == 4 ? path_of(i / 3) : path_of(i);
    const bool added = table.insert_or_assign(LocalFile{{}, rel, static_cast<std::uint64_t>(i), 0});
    const bool model_added = model.insert_or_assign(rel, i).second;
    ASSERT_EQ(added, model_added) << rel;
    if (added) order.push_back(rel);
  }
  ASSERT_EQ(table.size(), model.size());
  for (const auto& [rel, size] : model) {
    const LocalFile* f = table.find(rel);
    ASSERT_NE(f, nullptr) << rel;
    EXPECT_EQ(f->rel, rel);
    EXPECT_EQ(f->size, size) << rel;
  }
  for (const char* absent : {"", "d0", "d0/", "d0/f-", "d1/f-0", "f-0", "d0/f-0/"}) {
    EXPECT_FALSE(table.contains(absent)) << absent;
  }
  EXPECT_THROW((void)table.at("d1/f-0"), std::out_of_range);
  // Items stay where their path was first added.
  std::vector<std::string> seen;
  for (const LocalFile& f : table) seen.push_back(f.rel);
  EXPECT_EQ(seen, order);
}

// Built from a walk's list: a repeated path keeps its first place and takes
// the later value; the empty path (a root that is itself a file) is a path
// like any other.
TEST(SyncPathTable, AListWithRepeatsKeepsTheFirstPlaceAndTheLaterValue) {
  RemoteListing table(std::vector<RemoteEntry>{
      {"a", {}, 1, 0, "x"}, {"b", {}, 2, 0, ""}, {"c", {}, 3, 0, "y"}, {"d", {}, 4, 0, "x"}, {"e", {}, 5, 0, "z"}});
  std::vector<std::string> ids;
  for (const RemoteEntry& e : table) ids.push_back(e.id + e.rel);
  EXPECT_EQ(ids, (std::vector<std::string>{"dx", "b", "cy", "ez"}));
  ASSERT_TRUE(table.contains(""));
  EXPECT_EQ(table.at("").size, 2u);
  EXPECT_EQ(table.at("x").size, 4u);

  PathSet set{"a", "b", "a"};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_FALSE(set.insert("b"));
  EXPECT_TRUE(set.insert(""));
  EXPECT_TRUE(set.contains(""));
  // Its paths are its own copies, and stay valid when the set moves.
  std::string made = "made/later";
  set.insert(made);
  made = "changed";
  for (int i = 0; i < 100; ++i) set.insert("p" + std::to_string(i));
  PathSet moved = std::move(set);
  EXPECT_TRUE(moved.contains("made/later"));
  EXPECT_TRUE(moved.contains("a"));
  EXPECT_FALSE(moved.contains("changed"));
  EXPECT_EQ(moved.size(), 104u);
}

}  // namespace
}  // namespace brimvale
