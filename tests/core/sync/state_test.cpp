// The per-pair state file: the lenient reader and the compact writer.
#include <gtest/gtest.h>

#include "core/sync/state.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace brimvale {
namespace {

// Each case pairs a text with what it must read as: the object form matches keys by name in any
// order and skips unknown keys, the array form takes both, sent and album by position, and leading
// whitespace is allowed. Anything malformed reads as the empty state: an array of the wrong shape,
// a duplicate key, trailing text, a null or wrongly typed field, a leading UTF-8 byte-order mark,
// empty text or a bare number.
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
  // state_from_text returns a plain State, so a malformed file and an empty one look alike to the
  // caller.
  for (const auto& c : cases) {
    State s = state_from_text(c.text);
    EXPECT_EQ(s.both, c.both) << c.text;
    EXPECT_EQ(s.sent, c.sent) << c.text;
    EXPECT_EQ(s.album, c.album) << c.text;
  }
}

TEST(SyncState, WritesCompactInKeyOrder) {
  // Even the empty state is written with every key present and fs as an object of two empty
  // strings.
  EXPECT_EQ(state_to_text(State{}), R"({"both":[],"sent":[],"album":"","fs":{"local":"","dest":""}})");
  State s{{"thư mục/ảnh \"1\".jpg"}, {"a|1|2", "b|3|4"}, "AL", {"ext4 /home", "cifs /mnt/nas"}};
  // Non-ASCII bytes stay raw UTF-8 in the output and only the quote is escaped, with no spaces
  // anywhere, keys ordered both, sent, album, fs.
  EXPECT_EQ(state_to_text(s), R"({"both":["thư mục/ảnh \"1\".jpg"],"sent":["a|1|2","b|3|4"],"album":"AL",)"
                              R"("fs":{"local":"ext4 /home","dest":"cifs /mnt/nas"}})");
  // Reading what was written gives back all four fields.
  State back = state_from_text(state_to_text(s));
  EXPECT_EQ(back.both, s.both);
  EXPECT_EQ(back.sent, s.sent);
  EXPECT_EQ(back.album, s.album);
  EXPECT_EQ(back.fs, s.fs);
  // A file of an older version has no file systems: unknown, not malformed.
  EXPECT_EQ(state_from_text(R"({"both":["a"]})").fs, RootFileSystems{});
  // A partial fs object leaves the missing side empty, but an fs that is not an object makes the
  // whole file malformed, so even both reads empty.
  EXPECT_EQ(state_from_text(R"({"both":["a"],"fs":{"local":"tmpfs /x"}})").fs, (RootFileSystems{"tmpfs /x", ""}));
  EXPECT_EQ(state_from_text(R"({"both":["a"],"fs":"tmpfs /x"})").both, std::vector<std::string>{});
}

// The reader of the written form must give what the general reader gives, or
// leave the text to it: on the texts the program writes, and on texts close to
// them that are malformed or only read by the general reader.
TEST(SyncState, TheWrittenFormReaderAgreesWithTheGeneralReader) {
  using namespace std::string_view_literals;
  // The reference reader: json::read_text<State> turned into an optional, against which both
  // faster paths are judged.
  auto general = [](std::string_view text) -> std::optional<State> {
    auto s = json::read_text<State>(text);
    if (!s) return std::nullopt;
    return std::move(*s);
  };
  // Compared field by field, as the four fields are all that the readers fill.
  auto same = [](const State& a, const State& b) {
    return a.both == b.both && a.sent == b.sent && a.album == b.album && a.fs == b.fs;
  };
  // Written by the program: each is taken by the fast reader, and reads back whole.
  const State written[] = {
      State{},
      {{"a", "thư mục/ảnh \"1\".jpg", "tab\there", "nl\nx", "ctl\x01\x1f\x7f", std::string("nul\0x", 5), "\\back\\"},
       {"a|1|2"}, "AL", {"ext4 /home", "cifs /mnt/nas"}},
      {{"😀/🎉.png", "/leading", "u\u2028sep"}, {}, "", {"", "nfs /n"}},
      {{"bad \xff utf8", "cut \xe1\xba"}, {"\xc0\xaf"}, "\xed\xa0\x80", {}},  // written with U+FFFD
      {{"dup", "t\tab", "dup", "t\tab", ""}, {}, "", {}},
  };
  // The run's reading: `both` as a set of views into the text it keeps.
  auto expect_as_set = [&](std::string_view text, const std::optional<State>& slow) {
    // Two paths no text contains are seeded so a refused read shows as the set left at size 2. An
    // accepted read must replace them with the distinct paths of both; the entry
    // "dup","t\tab","dup","t\tab","" gives 3.
    PathSet paths{"left", "as it was"};
    // With a PathSet the paths go into the set and read->both stays empty, while sent, album and
    // fs must equal the general reader's.
    auto read = read_state_text(std::string(text), paths);
    ASSERT_EQ(read.has_value(), slow.has_value()) << text;
    if (!slow) {
      EXPECT_EQ(paths.size(), 2u) << text;
      return;
    }
    EXPECT_TRUE(read->both.empty());
    State rest = *slow;
    rest.both.clear();
    EXPECT_TRUE(same(*read, rest)) << text;
    const std::set<std::string> want(slow->both.begin(), slow->both.end());
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), want) << text;
    EXPECT_EQ(paths.size(), want.size()) << text;
  };
  // Every text the writer produces must be taken by the compact reader, agree with the general one
  // and write back byte for byte. The invalid UTF-8 entry holds too, since its first write already
  // replaced the bad bytes.
  for (const State& s : written) {
    const std::string text = state_to_text(s);
    expect_as_set(text, general(text));
    auto fast = state_from_compact_text(text);
    ASSERT_TRUE(fast) << text;
    auto slow = general(text);
    ASSERT_TRUE(slow) << text;
    EXPECT_TRUE(same(*fast, *slow)) << text;
    EXPECT_EQ(state_to_text(*fast), text);
  }
  // An older version's file, without `fs`.
  EXPECT_TRUE(state_from_compact_text(R"({"both":["a"],"sent":[],"album":"x"})"));
  // Near-misses of the written form: trailing bytes, missing or extra braces, reordered, missing
  // or duplicate keys, bad escapes, raw control or invalid UTF-8 bytes, a byte-order mark and NUL
  // bytes.
  const std::string_view tricky[] = {
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l","dest":"d"}})",
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l","dest":"d"}} )",
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l","dest":"d"}}x)",
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l","dest":"d"}}})",
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l","dest":"d"})",
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l"}})",
      R"({"both":["a"],"sent":[],"album":"x","fs":{"local":"l","dest":"d","local":"m"}})",
      R"({"both":["a"],"sent":[],"album":"x","fs":["l","d"]})",
      R"({"both":["a"],"sent":[],"album":"x","fs":"l"})",
      R"({"both":["a"],"sent":[],"album":"x","other":1})",
      R"({"both":["a"],"sent":[],"album":"x","both":[]})",
      R"({"both":["a"],"sent":[],"album":null})",
      R"({"both":["a"],"sent":[],"album":7})",
      R"({"both":["a",],"sent":[],"album":""})",
      R"({"both":[,"a"],"sent":[],"album":""})",
      R"({"both":["a" ],"sent":[],"album":""})",
      R"({"both":["a"],"sent":[1],"album":""})",
      R"({"both":[["a"]],"sent":[],"album":""})",
      R"({"both":[null],"sent":[],"album":""})",
      "{\"both\":[\"a\"],\"sent\":[],\"album\":\"\"\n}",
      R"({"both":["\u00e1\u0041\u0000"],"sent":[],"album":""})",
      R"({"both":["\uD83D\uDE00"],"sent":[],"album":""})",
      R"({"both":["\uD83D"],"sent":[],"album":""})",
      R"({"both":["\uDE00x"],"sent":[],"album":""})",
      R"({"both":["\u12"],"sent":[],"album":""})",
      R"({"both":["\u12g4"],"sent":[],"album":""})",
      R"({"both":["\x"],"sent":[],"album":""})",
      R"({"both":["\/\b\f\n\r\t\"\\"],"sent":[],"album":""})",
      R"({"both":["a\"],"sent":[],"album":""})",
      R"({"both":["a)",
      R"({"both":["a"],"sent":[],"album":"")",
      R"({"both":)",
      "{\"both\":[\"a\tb\"],\"sent\":[],\"album\":\"\"}",
      "{\"both\":[\"a\x7f\"],\"sent\":[],\"album\":\"\"}",
      "{\"both\":[\"a\xff\"],\"sent\":[],\"album\":\"\"}",
      "{\"both\":[\"\xc0\xaf\"],\"sent\":[],\"album\":\"\"}",
      "{\"both\":[\"\xed\xa0\x80\"],\"sent\":[],\"album\":\"\"}",
      "{\"both\":[\"\xf4\x90\x80\x80\"],\"sent\":[],\"album\":\"\"}",
      "{\"both\":[\"\xe1\xba\"],\"sent\":[],\"album\":\"\"}",
      "\xEF\xBB\xBF{\"both\":[],\"sent\":[],\"album\":\"\"}",
      R"( {"both":[],"sent":[],"album":""})",
      R"({"sent":[],"both":[],"album":""})",
      R"({"both":[],"sent":[]})",
      R"({"both":[]})",
      R"([[],[],""])",
      R"({})",
      "",
      // A NUL byte anywhere makes the file malformed, inside a text too.
      "{\"both\":[\"a\0\"],\"sent\":[],\"album\":\"\"}"sv,
      "{\"both\":[\"a\"],\"sent\":[],\"album\":\"\"}\0"sv,
  };
  // The compact reader may decline any of these texts but must never accept one with a different
  // result.
  for (std::string_view text : tricky) {
    auto slow = general(text);
    auto fast = state_from_compact_text(text);
    if (fast) {
      ASSERT_TRUE(slow) << text;
      EXPECT_TRUE(same(*fast, *slow)) << text;
    }
    // read_state_text must accept exactly what the general reader accepts and give the same
    // fields, whether or not the compact reader took the text.
    auto both_ways = read_state_text(text);
    ASSERT_EQ(both_ways.has_value(), slow.has_value()) << text;
    if (slow) {
      EXPECT_TRUE(same(*both_ways, *slow)) << text;
    }
    // The same check through the PathSet overload, including that a refused text leaves the seeded
    // set alone.
    expect_as_set(text, slow);
  }
  // Escapes read as the general reader reads them.
  auto escaped = state_from_compact_text(R"({"both":["\u00e1\u0041\u0000","\/\b\f\n\r\t\"\\"],"sent":[],"album":""})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->both, (std::vector<std::string>{std::string("áA\0", 4), "/\b\f\n\r\t\"\\"}));
}

TEST(SyncState, FileNameIsTheCleanedId) {
  EXPECT_EQ(state_file("/d/sync", "p1700000000000"), std::filesystem::path("/d/sync/p1700000000000.json"));
  // An id holding ".." is cleaned, so the file still lands directly in the given folder.
  EXPECT_EQ(state_file("/d/sync", "../../x").parent_path(), std::filesystem::path("/d/sync"));
}

// A large tree's state (here 200,000 paths and as many media keys, about
// 14 MB) is written atomically and read back whole.
TEST(SyncState, ALargeStateIsWrittenAndReadWhole) {
  test::TempDir tmp;
  State s;
  // 200,000 entries in folders of 100 each, so i/100 gives 2,000 folder names, with non-ASCII in
  // every path.
  for (int i = 0; i < 200000; ++i) {
    s.both.push_back("thư mục " + std::to_string(i / 100) + "/ảnh-" + std::to_string(i) + ".jpg");
    s.sent.push_back("ảnh/" + std::to_string(i) + ".jpg|123456|1700000000");
  }
  s.album = "AL";
  const auto file = tmp.path() / "p1.json";
  ASSERT_TRUE(save_state(file, s));
  // 10u << 20 is 10 MiB, a floor under the estimated size, so the test is sure to exercise a
  // really large file.
  EXPECT_GT(std::filesystem::file_size(file), 10u << 20);
  State back = load_state(file);
  EXPECT_EQ(back.both, s.both);
  EXPECT_EQ(back.sent, s.sent);
  EXPECT_EQ(back.album, "AL");
  // Only p1.json is left in the folder, so saving leaves no other file behind.
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_EQ(e.path().filename(), "p1.json");
  }
}

}  // namespace
}  // namespace brimvale
