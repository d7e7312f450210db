/*
 * Tests the settings record from end to end. settings_normalize clamps numbers, limits the format
 * and tidies the server address. The writer is held to a golden file and a compact form.
 * settings_from_text reads the object and positional array forms, fills unnamed fields from the
 * defaults, and refuses wrong types, duplicates, extra elements, trailing text and a byte-order
 * mark.
 */
#include "core/lib/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace brimvale {
namespace {

// Takes its argument by value, so each check normalises a fresh copy.
Settings normalized(Settings s) {
  settings_normalize(s);
  return s;
}

TEST(SettingsNormalize, LimitedNumbers) {
  struct Case {
    std::uint64_t in;
    std::uint64_t out;
  };
  // Sets one numeric field through a member pointer on an otherwise default record, so only that
  // field can change.
  auto check = [](std::uint64_t Settings::*field, std::initializer_list<Case> cases, const char* name) {
    for (const auto& c : cases) {
      Settings s;
      s.*field = c.in;
      EXPECT_EQ(normalized(s).*field, c.out) << name << " " << c.in;
    }
  };
  // Of the values tried, 4 through 32 are kept, while 0, 2, 3 and 64 fall back to 8. The other
  // fields clamp instead: max_tasks 0 becomes 1 and 9 becomes 8, and chunk_mb 1000 becomes 256.
  check(&Settings::threads, {{0, 8}, {2, 8}, {3, 8}, {4, 4}, {8, 8}, {16, 16}, {32, 32}, {64, 8}}, "threads");
  check(&Settings::max_tasks, {{0, 1}, {1, 1}, {8, 8}, {9, 8}, {UINT64_MAX, 8}}, "max_tasks");
  check(&Settings::chunk_mb, {{0, 8}, {8, 8}, {9, 9}, {256, 256}, {1000, 256}}, "chunk_mb");
  check(&Settings::split_mb, {{0, 10}, {10, 10}, {11, 11}, {102400, 102400}, {200000, 102400}}, "split_mb");
  check(&Settings::small_mb, {{0, 1}, {1, 1}, {2048, 2048}, {5000, 2048}}, "small_mb");

  // Level is a 32-bit field. 0 stays, and anything above 9, up to the largest value, becomes 9.
  for (auto [in, out] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {9, 9}, {10, 9}, {4294967295u, 9}}) {
    Settings s;
    s.level = in;
    EXPECT_EQ(normalized(s).level, out) << "level " << in;
  }
}

TEST(SettingsNormalize, FormatIsKeptOnlyByteForByte) {
  // Only the exact lower-case names zip, 7z and rar are kept. Any other case, a leading space or
  // an unknown name becomes zip.
  const std::pair<const char*, const char*> cases[] = {
      {"zip", "zip"}, {"7z", "7z"}, {"rar", "rar"}, {"ZIP", "zip"},
      {"Rar", "zip"}, {" zip", "zip"}, {"tar", "zip"}, {"", "zip"},
  };
  for (auto [in, out] : cases) {
    Settings s;
    s.format = in;
    EXPECT_EQ(normalized(s).format, out) << in;
  }
}

TEST(SettingsNormalize, ServerIsTrimmedThenLosesTrailingSlashes) {
  const std::string def = build::default_server;
  // White space, non-ASCII spaces included, is trimmed from both ends before trailing slashes go;
  // that is how a trailing slash followed by a space is removed. A value that trims to nothing
  // takes the build default. A value of only slashes survives the trim, then loses every slash and
  // ends empty.
  const std::pair<std::string, std::string> cases[] = {
      {"  https://example.test//  ", "https://example.test"},
      {"https://example.test/ ", "https://example.test"},
      {"\t\n\v\f\r https://x.test \xC2\x85\xC2\xA0\xE1\x9A\x80", "https://x.test"},
      {"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80https://y.test", "https://y.test"},
      {"\xE2\x80\x8Bhttps://z.test", "\xE2\x80\x8Bhttps://z.test"},  // U+200B is not white space
      {"http://a.test/path/", "http://a.test/path"},
      {"", def},
      {"   ", def},
      {"\xE3\x80\x80", def},
      {"/", ""},
      {" // ", ""},
  };
  for (const auto& [in, out] : cases) {
    Settings s;
    s.server = in;
    EXPECT_EQ(normalized(s).server, out) << in;
  }
}

TEST(SettingsNormalize, LeavesTheOtherFieldsAlone) {
  Settings s;
  s.temp_dir = "  /data/tmp ";
  s.rar_path = " rar ";
  s.auto_threads = false;
  s.check_update = false;
  Settings n = normalized(s);
  EXPECT_EQ(n.temp_dir, "  /data/tmp ");
  EXPECT_EQ(n.rar_path, " rar ");
  EXPECT_FALSE(n.auto_threads);
  EXPECT_FALSE(n.check_update);
  // The defaults already satisfy every limit.
  EXPECT_EQ(json::write_compact(normalized(settings_default())), json::write_compact(settings_default()));
}

TEST(SettingsDefault, MatchesTheBuildAndItsServerIsNormalised) {
  const std::string def = build::default_server;
  EXPECT_TRUE(def.starts_with("https://")) << def;
  EXPECT_FALSE(def.ends_with("/"));
  EXPECT_EQ(settings_default().server, def);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SettingsWrite, DefaultFileMatchesTheGoldenFile) {
  // The golden file pins one server address. The next step swaps in the build's default so that
  // only the server may differ between builds.
  std::string golden = read_file(std::string(BRIMVALE_TEST_DATA_DIR) + "/golden/cfg_default.json");
  ASSERT_FALSE(golden.empty());
  // A build may name another default server; the rest of the file is fixed.
  const std::string pinned = "\"server\": \"https://kelmora.vn\"";
  golden.replace(golden.find(pinned), pinned.size(),
                 std::string("\"server\": \"") + build::default_server + "\"");
  const std::string text = settings_to_file_text(settings_default());
  EXPECT_EQ(text, golden);
  // Seventeen newlines give eighteen lines: the opening brace, one line for each of the sixteen
  // fields, and the closing brace with no newline after it.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);  // 18 lines
  // Starting at index 2 skips the newline right after the brace, so the slice is the first two
  // lines.
  EXPECT_EQ(text.substr(0, text.find('\n', 2) + 1), "{\n  \"threads\": 8,\n");
  EXPECT_TRUE(text.ends_with("\n}"));
}

TEST(SettingsWrite, CompactForm) {
  Settings s;
  s.server = "https://a.test";
  s.temp_dir = "C:\\t \"x\"";
  EXPECT_EQ(json::write_compact(s),
            "{\"threads\":8,\"auto_threads\":true,\"max_tasks\":3,\"chunk_mb\":32,\"auto_compress\":false,"
            "\"format\":\"zip\",\"level\":5,\"split_mb\":1024,\"small_mb\":20,\"auto_pack_download\":true,"
            "\"skip_dup\":true,\"keep_tree\":true,\"temp_dir\":\"C:\\\\t \\\"x\\\"\",\"rar_path\":\"\","
            "\"server\":\"https://a.test\",\"check_update\":true}");
}

// The record's key lookup, which reading skips unknown keys by.
TEST(SettingsFieldIndex, ExactKeysOnly) {
  // Indices follow field order. Any key that is not an exact match, including a case or space
  // difference or a prefix, gets 16, one past the last field.
  const std::pair<const char*, std::size_t> cases[] = {
      {"threads", 0},   {"auto_threads", 1}, {"format", 5},  {"level", 6},    {"temp_dir", 12},
      {"server", 14},   {"check_update", 15}, {"Threads", 16}, {"threads ", 16}, {"", 16},
      {"thread", 16},
  };
  for (auto [key, n] : cases) EXPECT_EQ(json::Codec<Settings>::def().index_of(key), n) << key;
}

TEST(SettingsRead, ObjectAndArrayForms) {
  auto empty = settings_from_text("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write_compact(*empty), json::write_compact(settings_default()));

  auto one = settings_from_text(R"({"threads":16})");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->threads, 16u);
  EXPECT_EQ(one->max_tasks, 3u);

  // Unknown keys are skipped whatever their value, even when repeated, so the result equals the
  // one-field read.
  auto extra = settings_from_text(R"({"threads":16,"colour":"red","colour":[1,{}]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(json::write_compact(*extra), json::write_compact(*one));

  // The array form is positional: [16] sets threads, the first field, and a short array leaves the
  // rest at their defaults.
  auto arr = settings_from_text("[16]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(json::write_compact(*arr), json::write_compact(*one));
  auto arr0 = settings_from_text("[]");
  ASSERT_TRUE(arr0);
  EXPECT_EQ(json::write_compact(*arr0), json::write_compact(settings_default()));

  auto full = settings_from_text(
      R"([4,false,2,64,true,"7z",9,100,30,false,false,false,"/t","/r","https://s.test",false])");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->threads, 4u);
  EXPECT_EQ(full->format, "7z");
  EXPECT_EQ(full->server, "https://s.test");
  EXPECT_FALSE(full->check_update);

  // Reading never takes a value from anywhere but the defaults.
  auto partial = settings_from_text(R"({"max_tasks":5})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->server, std::string(build::default_server));
}

TEST(SettingsRead, Failures) {
  // The array case has 17 elements, one more than there are fields.
  const std::pair<std::string, const char*> cases[] = {
      {R"({"threads":"16"})", R"(invalid type: string "16", expected u64)"},
      {R"({"threads":8.0})", "invalid type: floating point `8.0`, expected u64"},
      {R"({"threads":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"level":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"auto_threads":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"server":null})", "invalid type: null, expected a string"},
      {R"({"threads":8,"threads":8})", "duplicate field `threads`"},
      {"[8,true,3,32,false,\"zip\",5,1024,20,true,true,true,\"\",\"\",\"s\",true,1]",
       "invalid length 17, expected fewer elements in array"},
      {R"("cfg")", R"(invalid type: string "cfg", expected struct Settings)"},
      {"true", "invalid type: boolean `true`, expected struct Settings"},
      {"null", "invalid type: null, expected struct Settings"},
      {"\xEF\xBB\xBF{}", "byte-order mark is not allowed"},
  };
  for (const auto& [text, message] : cases) {
    auto r = settings_from_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
  // Empty text is refused, and so is anything after the one value, even a second value.
  EXPECT_FALSE(settings_from_text(""));
  EXPECT_FALSE(settings_from_text(R"({"threads":16}x)"));
  EXPECT_FALSE(settings_from_text(R"({"threads":16} {})"));
  // Level 4294967295 reads, and is stored as 9.
  auto top = settings_from_text(R"({"level":4294967295})");
  ASSERT_TRUE(top);
  EXPECT_EQ(normalized(*top).level, 9u);
}

TEST(SettingsRead, BlankLinesAroundTheValueAreFine) {
  auto r = settings_from_text("\r\n\t {\"threads\":32}\n\n\r\n  \t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->threads, 32u);
}

// The `cfg` argument of cfg_set, read as Args reads it.
TEST(SettingsRead, ParsedArgumentKeepsTheLaterKey) {
  // The parser has already let the later threads replace the earlier one, so read_parsed sees one
  // key. settings_from_text, by contrast, refuses the same text.
  auto j = nlohmann::json::parse(R"({"threads":4,"threads":16})");
  auto r = json::read_parsed<Settings>(j);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->threads, 16u);
  auto bad = json::read_parsed<Settings>(nlohmann::json::parse(R"({"format":7})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: integer `7`, expected a string");
}

TEST(SettingsRead, WrittenFileReadsBack) {
  Settings s;
  s.threads = 16;
  s.format = "rar";
  s.temp_dir = " /tmp/x ";
  s.server = "https://ví.dụ";
  auto back = settings_from_text(settings_to_file_text(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(json::write_compact(*back), json::write_compact(s));
  // settings_clone gives a separate record: appending to the copy's server leaves the original
  // alone.
  Settings copy = settings_clone(s);
  copy.server += "/x";
  EXPECT_EQ(s.server, "https://ví.dụ");
}

}  // namespace
}  // namespace brimvale
