// The per-pair state file: the lenient reader and the compact writer.
#include <gtest/gtest.h>

#include "core/sync/state.hpp"

#include <filesystem>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

TEST(SyncState, ReadsLenientlyAndEverythingMalformedIsEmpty) {
  struct Case {
    const char* text;
    std::vector<std::string> both;
    std::vector<std::string> sent;
    std::string album;
  } cases[] = {
      {R"({"both":["a/b.txt","c"],"sent":["x|1|2"],"album":"AL"})", {"a/b.txt", "c"}, {"x|1|2"}, "AL"},
      {R"({"album":"AL","both":["a"]})", {"a"}, {}, "AL"},
      {R"({"both":["a"],"other":{"deep":[1,2]}})", {"a"}, {}, ""},
      {" \t\r\n[[\"a\"]]", {"a"}, {}, ""},
      {R"([["a"],["s"],"AL"])", {"a"}, {"s"}, "AL"},
      {"[]", {}, {}, ""},
      {"{}", {}, {}, ""},
      // malformed: each reads as the empty state
      {R"(["a"])", {}, {}, ""},
      {R"({"both":["a"],"both":["b"]})", {}, {}, ""},
      {R"({"both":["a"]} x)", {}, {}, ""},
      {R"({"both":null})", {}, {}, ""},
      {R"({"both":[1]})", {}, {}, ""},
      {R"([[],[],"",1])", {}, {}, ""},
      {"\xEF\xBB\xBF{\"both\":[\"a\"]}", {}, {}, ""},
      {"", {}, {}, ""},
      {"7", {}, {}, ""},
  };
  for (const auto& c : cases) {
    State s = state_from_text(c.text);
    EXPECT_EQ(s.both, c.both) << c.text;
    EXPECT_EQ(s.sent, c.sent) << c.text;
    EXPECT_EQ(s.album, c.album) << c.text;
  }
}

TEST(SyncState, WritesCompactInKeyOrder) {
  EXPECT_EQ(state_to_text(State{}), R"({"both":[],"sent":[],"album":"","fs":{"local":"","dest":""}})");
  State s{{"thư mục/ảnh \"1\".jpg"}, {"a|1|2", "b|3|4"}, "AL", {"ext4 /home", "cifs /mnt/nas"}};
  EXPECT_EQ(state_to_text(s), R"({"both":["thư mục/ảnh \"1\".jpg"],"sent":["a|1|2","b|3|4"],"album":"AL",)"
                              R"("fs":{"local":"ext4 /home","dest":"cifs /mnt/nas"}})");
  State back = state_from_text(state_to_text(s));
  EXPECT_EQ(back.both, s.both);
  EXPECT_EQ(back.sent, s.sent);
  EXPECT_EQ(back.album, s.album);
  EXPECT_EQ(back.fs, s.fs);
  // A file of an older version has no file systems: unknown, not malformed.
  EXPECT_EQ(state_from_text(R"({"both":["a"]})").fs, RootFileSystems{});
  EXPECT_EQ(state_from_text(R"({"both":["a"],"fs":{"local":"tmpfs /x"}})").fs, (RootFileSystems{"tmpfs /x", ""}));
  EXPECT_EQ(state_from_text(R"({"both":["a"],"fs":"tmpfs /x"})").both, std::vector<std::string>{});
}

TEST(SyncState, FileNameIsTheCleanedId) {
  EXPECT_EQ(state_file("/d/sync", "p1700000000000"), std::filesystem::path("/d/sync/p1700000000000.json"));
  EXPECT_EQ(state_file("/d/sync", "../../x").parent_path(), std::filesystem::path("/d/sync"));
}

// A large tree's state (here 200,000 paths and as many media keys, about
// 14 MB) is written atomically and read back whole.
TEST(SyncState, ALargeStateIsWrittenAndReadWhole) {
  test::TempDir tmp;
  State s;
  for (int i = 0; i < 200000; ++i) {
    s.both.push_back("thư mục " + std::to_string(i / 100) + "/ảnh-" + std::to_string(i) + ".jpg");
    s.sent.push_back("ảnh/" + std::to_string(i) + ".jpg|123456|1700000000");
  }
  s.album = "AL";
  const auto file = tmp.path() / "p1.json";
  ASSERT_TRUE(save_state(file, s));
  EXPECT_GT(std::filesystem::file_size(file), 10u << 20);
  State back = load_state(file);
  EXPECT_EQ(back.both, s.both);
  EXPECT_EQ(back.sent, s.sent);
  EXPECT_EQ(back.album, "AL");
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path().filename(), "p1.json");
  }
}

}  // namespace
}  // namespace brimvale
