// The sync plan: the table over side x mode x del x both, the 2-second rule,
// held deletions and paths that differ only in letter case.
#include "core/sync/plan.hpp"

#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace brimvale {
namespace {

struct Situation {
  const char* name;
  bool local;
  bool remote;
  std::uint64_t remote_size;   // the local file has 5 bytes
  std::int64_t remote_mtime;   // the local file was written at 1000
};

// What the plan did with the one path "d/f.txt", as one word.
std::string action_of(const SyncPlan& p) {
  auto has = [](const auto& v) { return !v.empty(); };
  std::string out;
  if (has(p.uploads)) out += "up";
  if (has(p.downloads)) out += "down";
  if (has(p.remote_deletes)) out += "rdel";
  if (has(p.local_deletes)) out += "ldel";
  if (has(p.same)) out += "same";
  return out.empty() ? "-" : out;
}

TEST(SyncPlan, TableOverSideModeDeleteAndBoth) {
  const Situation situations[] = {
      {"local only", true, false, 0, 0},
      {"remote only", false, true, 5, 1000},
      {"same, remote 2 s newer", true, true, 5, 1002},
      {"same, remote 2 s older", true, true, 5, 998},
      {"remote 3 s newer", true, true, 5, 1003},
      {"remote 3 s older", true, true, 5, 997},
      {"sizes differ, remote 2 s newer", true, true, 6, 1002},
      {"sizes differ, remote 3 s newer", true, true, 6, 1003},
  };
  // For each situation and mode, the action for (del, both) = (0,0) (0,1) (1,0) (1,1).
  struct Row {
    const char* situation;
    const char* mode;
    const char* actions;
  } rows[] = {
      {"local only", "up", "up up up up"},
      {"local only", "down", "- - ldel ldel"},
      {"local only", "two", "up up up ldel"},
      {"local only", "TWO", "up up up up"},
      {"remote only", "up", "- - rdel rdel"},
      {"remote only", "down", "down down down down"},
      {"remote only", "two", "down down down rdel"},
      {"remote only", "", "down down down down"},
      {"same, remote 2 s newer", "up", "same same same same"},
      {"same, remote 2 s newer", "down", "same same same same"},
      {"same, remote 2 s newer", "two", "same same same same"},
      {"same, remote 2 s older", "two", "same same same same"},
      {"same, remote 2 s older", "x", "same same same same"},
      {"remote 3 s newer", "up", "up up up up"},
      {"remote 3 s newer", "down", "down down down down"},
      {"remote 3 s newer", "two", "down down down down"},
      {"remote 3 s newer", "other", "down down down down"},
      {"remote 3 s older", "up", "up up up up"},
      {"remote 3 s older", "down", "down down down down"},
      {"remote 3 s older", "two", "up up up up"},
      {"sizes differ, remote 2 s newer", "two", "up up up up"},
      {"sizes differ, remote 2 s newer", "down", "down down down down"},
      {"sizes differ, remote 3 s newer", "two", "down down down down"},
      {"sizes differ, remote 3 s newer", "up", "up up up up"},
  };
  const std::string rel = "d/f.txt";
  for (const Row& row : rows) {
    const Situation* s = nullptr;
    for (const Situation& c : situations) {
      if (std::string(c.name) == row.situation) s = &c;
    }
    ASSERT_NE(s, nullptr) << row.situation;
    std::istringstream want(row.actions);
    for (int del = 0; del < 2; ++del) {
      for (int in_both = 0; in_both < 2; ++in_both) {
        LocalListing local;
        RemoteListing remote;
        if (s->local) local.insert_or_assign(rel, LocalFile{"/l/d/f.txt", rel, 5, 1000});
        if (s->remote) remote.insert_or_assign(rel, RemoteEntry{"id1", {}, s->remote_size, s->remote_mtime});
        PathSet both;
        if (in_both) both.insert(rel);
        SyncPlan plan = plan_sync(local, remote, both, {row.mode, del == 1, true});
        std::string expected;
        want >> expected;
        EXPECT_EQ(action_of(plan), expected)
            << row.situation << ", mode \"" << row.mode << "\", del " << del << ", in both " << in_both;
        EXPECT_EQ(plan.held, 0u);
      }
    }
  }
}

TEST(SyncPlan, TimesFarApartNeverOverflow) {
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(same_file(1, lo, 1, hi));
  EXPECT_FALSE(same_file(1, hi, 1, lo));
  EXPECT_TRUE(same_file(1, hi, 1, hi - 2));
  EXPECT_TRUE(same_file(1, lo, 1, lo + 2));
  LocalListing local{{"a", LocalFile{"/l/a", "a", 1, lo}}};
  RemoteListing remote{{"a", RemoteEntry{"", "/n/a", 2, hi}}};
  EXPECT_EQ(plan_sync(local, remote, {}, {"two", false, true}).downloads, std::vector<std::string>{"a"});
  remote.insert_or_assign("a", RemoteEntry{"", "/n/a", 2, lo});
  local.insert_or_assign("a", LocalFile{"/l/a", "a", 1, hi});
  EXPECT_EQ(plan_sync(local, remote, {}, {"two", false, true}).uploads, std::vector<std::string>{"a"});
}

// Held deletions do nothing; those of paths in `both` stay there, so the next
// complete run still deletes them instead of copying them back.
TEST(SyncPlan, HeldDeletionsDoNothingAndKeepTheirPlaceInBoth) {
  LocalListing local{{"gone-remotely", LocalFile{"/l/g", "gone-remotely", 1, 1}},
                     {"new-here", LocalFile{"/l/n", "new-here", 1, 1}},
                     {"same", LocalFile{"/l/s", "same", 1, 1}}};
  RemoteListing remote{{"gone-locally", RemoteEntry{"i1", {}, 1, 1}}, {"same", RemoteEntry{"i2", {}, 1, 1}}};
  const PathSet both{"gone-remotely", "gone-locally", "same"};
  SyncPlan open = plan_sync(local, remote, both, {"two", true, true});
  EXPECT_EQ(open.local_deletes, std::vector<std::string>{"gone-remotely"});
  EXPECT_EQ(open.remote_deletes, std::vector<std::string>{"gone-locally"});
  EXPECT_EQ(open.uploads, std::vector<std::string>{"new-here"});

  SyncPlan held = plan_sync(local, remote, both, {"two", true, false});
  EXPECT_TRUE(held.local_deletes.empty());
  EXPECT_TRUE(held.remote_deletes.empty());
  EXPECT_EQ(held.uploads, std::vector<std::string>{"new-here"});
  EXPECT_EQ(held.held, 2u);
  EXPECT_EQ(held.kept, (std::vector<std::string>{"gone-locally", "gone-remotely"}));
  EXPECT_EQ(held.same, std::vector<std::string_view>{"same"});

  // A mirror deletes without `both`; held, nothing is kept for it.
  SyncPlan mirror = plan_sync(local, {}, {}, {"down", true, false});
  EXPECT_EQ(mirror.held, 3u);
  EXPECT_TRUE(mirror.kept.empty());
  EXPECT_TRUE(mirror.nothing_to_do());
}

TEST(SyncPlan, PathsDifferingOnlyInCaseAcrossTheSidesGetNoAction) {
  LocalListing local{{"A.jpg", LocalFile{"/l/A.jpg", "A.jpg", 1, 1}},
                     {"Ảnh/Hè.PNG", LocalFile{"/l/x", "Ảnh/Hè.PNG", 1, 1}},
                     {"Both/x", LocalFile{"/l/y", "Both/x", 1, 1}},
                     {"both/x", LocalFile{"/l/z", "both/x", 1, 1}},
                     {"only.txt", LocalFile{"/l/o", "only.txt", 1, 1}}};
  RemoteListing remote{{"a.jpg", RemoteEntry{"i1", {}, 2, 9}},
                       {"ảnh/hè.png", RemoteEntry{"i2", {}, 2, 9}},
                       {"Both/x", RemoteEntry{"i3", {}, 1, 1}},
                       {"both/x", RemoteEntry{"i4", {}, 1, 1}},
                       {"ONLY.TXT2", RemoteEntry{"i5", {}, 1, 1}}};
  for (const char* mode : {"up", "down", "two"}) {
    SyncPlan p = plan_sync(local, remote, {"A.jpg", "a.jpg"}, {mode, true, true});
    EXPECT_EQ(p.case_clashes, (std::vector<std::vector<std::string>>{{"A.jpg", "a.jpg"},
                                                                      {"Ảnh/Hè.PNG", "ảnh/hè.png"}}))
        << mode;
    for (const auto* list : {&p.uploads, &p.downloads, &p.remote_deletes, &p.local_deletes}) {
      for (const std::string& rel : *list) {
        EXPECT_TRUE(rel == "only.txt" || rel == "ONLY.TXT2") << mode << ": " << rel;
      }
    }
    // Both spellings on both sides: two ordinary paths.
    std::sort(p.same.begin(), p.same.end());
    EXPECT_EQ(p.same, (std::vector<std::string_view>{"Both/x", "both/x"})) << mode;
  }
  // One spelling on one side, two on the other: the whole group waits.
  LocalListing two_here{{"X", LocalFile{"/l/X", "X", 1, 1}}, {"x", LocalFile{"/l/x", "x", 1, 1}}};
  RemoteListing one_there{{"X", RemoteEntry{"i", {}, 1, 1}}};
  SyncPlan p = plan_sync(two_here, one_there, {}, {"up", false, true});
  EXPECT_EQ(p.case_clashes, (std::vector<std::vector<std::string>>{{"X", "x"}}));
  EXPECT_TRUE(p.uploads.empty());
  EXPECT_TRUE(p.same.empty());
}

// A listing large enough to be paired on several threads gives what one
// thread gives: every path once, in the local listing's order, with the
// counts of `both` each side holds.
TEST(SyncPlan, APairingOnSeveralThreadsIsTheOneThreadPairing) {
  constexpr int n = 230000;
  LocalListing local;
  RemoteListing remote;
  PathSet both;
  local.reserve(n);
  for (int i = 0; i < n; ++i) {
    const std::string rel = "d" + std::to_string(i % 97) + "/" + std::to_string(i);
    local.insert_or_assign(LocalFile{{}, rel, 1, 1});
    if (i % 3 != 0) remote.insert_or_assign(RemoteEntry{"", {}, 1, 1, rel});
    if (i % 5 == 0) both.insert(rel);
  }
  remote.insert_or_assign(RemoteEntry{"", {}, 1, 1, "there/only"});
  both.insert("there/only");
  both.insert("nowhere");
  const PairedPaths p = pair_paths(local, remote, both);
  std::size_t on_both = 0, local_only = 0, local_in_both = 0, remote_in_both = 1;
  for (int i = 0; i < n; ++i) {
    const bool in_both = i % 5 == 0;
    const bool there = i % 3 != 0;
    const auto& list = there ? p.on_both : p.local_only;
    std::size_t& at = there ? on_both : local_only;
    ASSERT_LT(at, list.size()) << i;
    ASSERT_EQ(list[at].l, &*(local.begin() + i)) << i;
    EXPECT_EQ(list[at].in_both, in_both) << i;
    EXPECT_EQ(list[at].r, there ? remote.find(list[at].l->rel) : nullptr) << i;
    ++at;
    local_in_both += in_both ? 1 : 0;
    remote_in_both += in_both && there ? 1 : 0;
  }
  EXPECT_EQ(p.on_both.size(), on_both);
  EXPECT_EQ(p.local_only.size(), local_only);
  ASSERT_EQ(p.remote_only.size(), 1u);
  EXPECT_EQ(p.remote_only[0].r->rel, "there/only");
  EXPECT_TRUE(p.remote_only[0].in_both);
  EXPECT_EQ(p.local_in_both, local_in_both);
  EXPECT_EQ(p.remote_in_both, remote_in_both);
}

TEST(SyncPlan, CaseFoldingIsUnicode) {
  EXPECT_EQ(fold_case("ABC/def.TXT"), "abc/def.txt");
  EXPECT_EQ(fold_case("ẢNH"), fold_case("ảnh"));
  EXPECT_EQ(fold_case("STRASSE"), fold_case("straße"));
  EXPECT_NE(fold_case("a"), fold_case("á"));
}

}  // namespace
}  // namespace brimvale

namespace brimvale {
namespace {

// A path that is a file on one side and a folder on the other.
TEST(SyncPlan, AFileWhereTheOtherSideHasAFolder) {
  auto l = [](std::initializer_list<const char*> rels) {
    LocalListing out;
    for (const char* r : rels) out.insert_or_assign(r, LocalFile{std::string("/l/") + r, r, 5, 1000});
    return out;
  };
  auto r = [](std::initializer_list<const char*> rels) {
    RemoteListing out;
    for (const char* rel : rels) out.insert_or_assign(rel, RemoteEntry{"", std::string("/n/") + rel, 5, 1000});
    return out;
  };
  using Set = std::unordered_set<std::string>;
  using List = std::vector<std::string>;
  struct Case {
    const char* name;
    LocalListing local;
    RemoteListing remote;
    PathSet both;
    PlanRules rules;
    List uploads, downloads, remote_deletes, local_deletes, clashes;
    Set replace;
  } cases[] = {
      // The user made the folder x a file here; the folder there only held
      // what was deleted here: it goes whole.
      {"folder replaced by a file, deletions on", l({"x"}), r({"x/a", "x/b/c"}), {"x/a", "x/b/c"},
       {"two", true}, {"x"}, {}, {}, {}, {}, {"x"}},
      // Deletions off: the folder keeps its files, and nothing moves.
      {"folder replaced by a file, deletions off", l({"x", "k"}), r({"x/a", "k"}), {"x/a", "k"},
       {"two", false}, {}, {}, {}, {}, {"x"}, {}},
      // A new file inside the folder there: not all of it is to go.
      {"the folder there holds a new file", l({"x"}), r({"x/a", "x/new"}), {"x/a"}, {"two", true},
       {}, {}, {"x/a"}, {}, {"x"}, {}},
      // The reverse: a file there, a folder here with a new file in it.
      {"file replaced by a folder, deletions off", l({"x/a"}), r({"x"}), {"x"}, {"two", false},
       {}, {}, {}, {}, {"x"}, {}},
      // With deletions on, the file there is deleted and the folder goes up.
      {"file replaced by a folder, deletions on", l({"x/a"}), r({"x"}), {"x"}, {"two", true},
       {"x/a"}, {}, {"x"}, {}, {}, {}},
      // Mirror down: the local folder's files are deleted, the file comes down in its place.
      {"down with deletions", l({"x/a"}), r({"x"}), {}, {"down", true}, {}, {"x"}, {}, {}, {}, {"x"}},
      // Drive holds a file and a folder of one name: the file goes up beside
      // the folder, and what is inside the folder cannot come down here.
      {"drive", l({"x"}), r({"x/a"}), {}, {"two", false, true, true}, {"x"}, {}, {}, {}, {"x"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SyncPlan p = plan_sync(c.local, c.remote, c.both, c.rules);
    EXPECT_EQ(p.uploads, c.uploads);
    EXPECT_EQ(p.downloads, c.downloads);
    EXPECT_EQ(p.remote_deletes, c.remote_deletes);
    EXPECT_EQ(p.local_deletes, c.local_deletes);
    EXPECT_EQ(p.kind_clashes, c.clashes);
    EXPECT_EQ(p.replace_folders, c.replace);
  }
}

}  // namespace
}  // namespace brimvale
