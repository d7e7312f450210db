#include "core/lib/names.hpp"
#include "platform/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace brimvale {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SanitizeName, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a:b*c?d.txt", "a_b_c_d.txt"},
      {"\\/:*?\"<>|", "_________"},
      {"báo cáo.docx", "báo cáo.docx"},
      {"name.  ", "name"},           // blanks trimmed, then the dot
      {"name .", "name "},           // the dot goes, the blank it uncovers stays
      {"name...", "name"},
      {"  . .  ", ". "},             // trim, strip the last dot; the inner blank stays
      {" . ", "tep"},
      {"...", "tep"},
      {"   ", "tep"},
      {"", "tep"},
      {"a\tb", "a_b"},
      {"a\xC2\x85" "b", "a_b"},      // U+0085 is a control character here
      {"\tx", "_x"},                 // a tab becomes "_" before trimming
      {"a\x7F" "b\xC2\x9F" "c", "a_b_c"},
      {"\xC2\xA0 x \xE3\x80\x80", "x"},  // no-break space and ideographic space trimmed
      {"..hidden", "..hidden"},
      {"Ảnh 2024", "Ảnh 2024"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},  // a stray byte becomes U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_name(c.in), c.out) << c.in;
}

TEST(SanitizeName, CutsToOneHundredEightyCharacters) {
  EXPECT_EQ(sanitize_name(std::string(200, 'a')), std::string(180, 'a'));
  // What the cut leaves at the end stays, even a blank or a dot.
  EXPECT_EQ(sanitize_name(std::string(179, 'a') + " b"), std::string(179, 'a') + " ");
  EXPECT_EQ(sanitize_name(std::string(179, 'a') + ".b"), std::string(179, 'a') + ".");
}

TEST(SanitizeName, StaysWithinTheLinuxNameLimitOfTwoHundredFiftyFiveBytes) {
  // 180 two-byte letters are 360 bytes: cut to 127 letters (254 bytes).
  EXPECT_EQ(sanitize_name(repeat("ă", 200)), repeat("ă", 127));
  // Three-byte letters: 85 of them (255 bytes) fit exactly.
  EXPECT_EQ(sanitize_name(repeat("ộ", 180)), repeat("ộ", 85));
  // Four-byte emoji: 63 (252 bytes).
  EXPECT_EQ(sanitize_name(repeat("😀", 100)), repeat("😀", 63));
  // A name of 255 bytes is left alone.
  std::string exact = std::string(177, 'a') + "ộ";  // 180 bytes, well within
  EXPECT_EQ(sanitize_name(exact), exact);
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars(repeat("ộ", 180), 180), repeat("ộ", 180));
  EXPECT_EQ(truncate_chars(repeat("ộ", 181), 180), repeat("ộ", 180));
  EXPECT_EQ(truncate_chars("héllo", 2), "hé");
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(truncate_chars("", 5), "");
  EXPECT_EQ(truncate_chars("😀😀", 1), "😀");
}

// The stamps of log lines, archive names and sync runs, in the machine's time
// zone (set here to one seven hours east, as Vietnam's).
TEST(LocalTimeText, WritesTheTimeInTheMachinesZone) {
  const char* old = std::getenv("TZ");
  const std::string was = old ? old : "";
  ::setenv("TZ", "ICT-7", 1);
  ::tzset();
  const auto at = std::chrono::sys_days(std::chrono::year(2026) / 1 / 5) + std::chrono::hours(2) +
                  std::chrono::minutes(30) + std::chrono::seconds(7);
  EXPECT_EQ(local_time_text(at, "%Y%m%d-%H%M"), "20260105-0930");
  EXPECT_EQ(local_time_text(at, "%Y-%m-%d_%H%M"), "2026-01-05_0930");
  EXPECT_EQ(local_time_text(at, "%H:%M:%S"), "09:30:07");
  if (old) ::setenv("TZ", was.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(HumanSize, Table) {
  struct Case {
    std::uint64_t n;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: a tie goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // 1.75 rounds up to the even digit
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {1099511627776ull, "1.0 TB"},
      {1ull << 51, "2048.0 TB"},
      {UINT64_MAX, "16777216.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.n), c.text) << c.n;
}

TEST(WhiteSpace, TrimsTheUnicodeSet) {
  EXPECT_EQ(trim_white_space("\t\n\v\f\r x \xC2\x85\xC2\xA0\xE1\x9A\x80"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F y z"),
            "y z");
  // U+200B (zero-width space) is not white space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(RelParts, FolderAndLastPartSplitAtTheLastSlash) {
  struct Case {
    std::string_view rel, dir, name;
  };
  const Case cases[] = {
      {"a/b/c.jpg", "a/b", "c.jpg"},
      {"c.jpg", "", "c.jpg"},
      {"/c", "", "c"},
      {"a/", "a", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rel_dir_and_name(c.rel), std::make_pair(c.dir, c.name)) << c.rel;
    EXPECT_EQ(rel_file_name(c.rel), c.name) << c.rel;
  }
}

TEST(TempRootPath, TrimmedSettingOrTheSystemFolder) {
  EXPECT_EQ(temp_root_path("  /data/tmp \t", "/tmp"), fs::path("/data/tmp/brimvale"));
  EXPECT_EQ(temp_root_path("", "/tmp"), fs::path("/tmp/brimvale"));
  EXPECT_EQ(temp_root_path(" \xE3\x80\x80 ", "/var/tmp"), fs::path("/var/tmp/brimvale"));
}

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() /
            ("brimvale-names-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(TempRoot, CreatesAPrivateFolder) {
  auto r = temp_root("", base_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, base_ / "brimvale");
  struct stat st {};
  ASSERT_EQ(::lstat(r->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  // A second call accepts the folder it made.
  EXPECT_TRUE(temp_root("", base_));
  // Parents of a configured folder are made as needed.
  auto nested = temp_root((base_ / "a" / "b").string(), "/nonexistent");
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_TRUE(fs::is_directory(base_ / "a" / "b" / "brimvale"));
}

TEST_F(TempRoot, RefusesALink) {
  fs::create_directory(base_ / "elsewhere");
  fs::create_directory_symlink(base_ / "elsewhere", base_ / "brimvale");
  auto r = temp_root("", base_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Thư mục tạm " + (base_ / "brimvale").string() + " không an toàn: đó là một liên kết tượng trưng");
}

TEST_F(TempRoot, RefusesAFileAndAFolderOthersMayWrite) {
  { std::FILE* f = std::fopen((base_ / "brimvale").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  auto file = temp_root("", base_);
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().text().find("đó không phải là thư mục"), std::string::npos);

  fs::remove(base_ / "brimvale");
  fs::create_directory(base_ / "brimvale");
  ::chmod((base_ / "brimvale").c_str(), 0777);
  auto open = temp_root("", base_);
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().text().find("người dùng khác có quyền ghi vào thư mục"), std::string::npos);
}

TEST_F(TempRoot, ReportsAFolderThatCannotBeMade) {
  { std::FILE* f = std::fopen((base_ / "plain").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  auto r = temp_root((base_ / "plain").string(), "/tmp");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Không tạo được thư mục tạm " + (base_ / "plain" / "brimvale").string() + ": "))
      << r.error().text();
}

}  // namespace
}  // namespace brimvale
