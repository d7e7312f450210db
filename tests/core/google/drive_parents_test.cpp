// Parents and ancestry against the fake: get_parents' reading of the reply,
// and is_inside's walk with its request counts, first-parent rule and limit.
#include <gtest/gtest.h>

#include <string>

#include "core/google/parents.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using Strings = std::vector<std::string>;

using fakes::kFolder;

class DriveParents : public test::GoogleClientFixture {
 protected:
  DriveParents() {
    // L0 in My Drive, L1 in L0, ..., L69 in L68.
    for (int i = 0; i < 70; ++i) {
      folder(fmt::format("L{}", i), i == 0 ? Strings{"root"} : Strings{fmt::format("L{}", i - 1)});
    }
    folder("T", {"root"});
    folder("P1", {"root"});
    folder("P2", {"T"});
    folder("M", {"P1", "P2"});
    folder("LOOSE", {});
  }
  void folder(const std::string& id, const Strings& parents) {
    fake.put_file(DriveFile{.id = id, .meta = {{"name", id}, {"mimeType", kFolder}, {"parents", parents}}});
  }
  std::size_t asked() { return fake.requests("GET", "/drive/v3/files/*").size(); }

};

TEST_F(DriveParents, GetParentsKeepsTheTextIdsInReplyOrder) {
  auto m = get_parents(client, "M", CancelToken());
  ASSERT_TRUE(m.has_value()) << m.error().text();
  EXPECT_EQ(*m, (Strings{"P1", "P2"}));
  EXPECT_EQ(raw_targets(), Strings{"/drive/v3/files/M?fields=parents&supportsAllDrives=true"});

  struct Case {
    const char* body;
    Strings want;
  };
  const Case cases[] = {
      {R"({"parents":["a",5,"b",null,{"id":"c"}]})", {"a", "b"}},
      {"{}", {}},
      {"", {}},
      {R"({"parents":"a"})", {}},
      {R"(["a"])", {}},
  };
  for (const Case& c : cases) {
    fake.fail("GET", "/drive/v3/files/M", Fault::reply(200, c.body));
    auto got = get_parents(client, "M", CancelToken());
    ASSERT_TRUE(got.has_value()) << c.body;
    EXPECT_EQ(*got, c.want) << c.body;
  }
  auto gone = get_parents(client, "NOPE", CancelToken());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), ErrorKind::fatal);
}

TEST_F(DriveParents, IsInsideClimbsFirstParentsAndCountsItsRequests) {
  struct Case {
    const char* folder;
    Strings ids;
    bool want;
    std::size_t requests;
  };
  const Case cases[] = {
      {"L5", {"X", "L5"}, true, 0},    // the folder itself
      {"root", {"L1"}, false, 0},      // the top, by its alias
      {"root", {"root"}, true, 0},
      {"L7", {"L5"}, true, 2},         // two levels below
      {"L3", {"X"}, false, 5},         // up to My Drive, which has no parents
      {"LOOSE", {"X"}, false, 1},      // a folder without parents
      {"M", {"T"}, false, 3},          // only the first parent is followed
      {"L63", {"L0"}, true, 63},       // the 64th folder looked at matches
      {"L64", {"L0"}, false, 64},      // one level further is out of reach
      {"L69", {"L0"}, false, 64},
  };
  for (const Case& c : cases) {
    fake.clear_log();
    auto got = is_inside(client, c.folder, c.ids, CancelToken());
    ASSERT_TRUE(got.has_value()) << c.folder << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.folder;
    EXPECT_EQ(asked(), c.requests) << c.folder;
  }
}

TEST_F(DriveParents, IsInsideEndsWithTheFirstErrorNeverAGuess) {
  fake.fail("GET", "/drive/v3/files/L5", Fault::reply(404));
  auto got = is_inside(client, "L9", {"L0"}, CancelToken());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), ErrorKind::fatal);
  EXPECT_EQ(asked(), 5u);  // L9, L8, L7, L6, then L5 fails
}

}  // namespace
}  // namespace brimvale
