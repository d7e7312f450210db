#include <gtest/gtest.h>

#include "core/update/update_info.hpp"

namespace brimvale {
namespace {

constexpr const char* kServer = "https://dl.example.test";

UpdateInfo read_ok(const std::string& body, const char* os = "windows") {
  auto got = read_manifest(body, kServer, "1.2.0", os);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().text());
  return got ? *got : UpdateInfo{};
}

std::string read_err(const std::string& body, const char* os = "windows") {
  auto got = read_manifest(body, kServer, "1.2.0", os);
  EXPECT_FALSE(got.has_value());
  return got ? "" : got.error().text();
}

TEST(UpdateManifest, OnlyAVersionTakesTheDefaultInstaller) {
  UpdateInfo info = read_ok(R"({"v":" v1.3.0 "})");
  EXPECT_EQ(update_info_json(info).dump(),
            R"({"v":"v1.3.0","cur":"1.2.0","date":"","notes":"","newer":true,)"
            R"("url":"https://dl.example.test/brimvale-app/app/Brimvale-Windows-Setup.exe",)"
            R"("file":"Brimvale-Windows-Setup.exe","size":0,"sha256":"",)"
            R"("page":"https://dl.example.test/brimvale-app/"})");
}

TEST(UpdateManifest, ReadsTheEntryOfTheNamedSystem) {
  const std::string body = R"({"v":"1.4","date":"2026-01-02","notes":"Sửa lỗi","extra":[1],
      "win":{"f":"app/sub/x.exe","size":123,"sha256":"ABCdef"},
      "mac":{"f":"m/y.dmg","size":9}})";
  UpdateInfo win = read_ok(body, "windows");
  EXPECT_EQ(win.url, "https://dl.example.test/brimvale-app/app/sub/x.exe");
  EXPECT_EQ(win.file, "x.exe");
  EXPECT_EQ(win.size, 123u);
  EXPECT_EQ(win.sha256, "abcdef");
  EXPECT_EQ(win.date, "2026-01-02");
  EXPECT_EQ(win.notes, "Sửa lỗi");

  UpdateInfo mac = read_ok(body, "macos");
  EXPECT_EQ(mac.url, "https://dl.example.test/brimvale-app/m/y.dmg");
  EXPECT_EQ(mac.file, "y.dmg");
  EXPECT_EQ(mac.size, 9u);
  EXPECT_EQ(mac.sha256, "");

  // No entry key for any other name (case counts), and no path check either.
  for (const char* os : {"linux", "Windows", ""}) {
    UpdateInfo none = read_ok(R"({"v":"1.4","win":{"f":"../evil \"&.exe"}})", os);
    EXPECT_EQ(none.url, "") << os;
    EXPECT_EQ(none.file, "") << os;
    EXPECT_EQ(none.size, 0u) << os;
    EXPECT_EQ(none.sha256, "") << os;
    EXPECT_TRUE(none.newer) << os;
    EXPECT_EQ(none.page, "https://dl.example.test/brimvale-app/") << os;
  }
}

TEST(UpdateManifest, TheLaterOfTwoEqualKeysWins) {
  UpdateInfo info = read_ok(R"({"v":"1.0","win":{"f":"a.exe"},"v":"1.3\n","win":{"f":"b.exe"}})");
  EXPECT_EQ(info.v, "1.3");
  EXPECT_EQ(info.file, "b.exe");
}

TEST(UpdateManifest, WrongTypesGiveDefaults) {
  struct Case {
    const char* win;
    std::uint64_t size;
    const char* sha;
    const char* file;
  } cases[] = {
      {R"({"size":-5})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"({"size":3.5})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"({"size":5.0})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"({"size":1e3})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"({"size":"123"})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"({"size":18446744073709551616})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"({"size":123,"sha256":" AB "})", 123, " ab ", "Brimvale-Windows-Setup.exe"},
      {R"({"f":7,"sha256":5})", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"("app/x.exe")", 0, "", "Brimvale-Windows-Setup.exe"},
      {R"(null)", 0, "", "Brimvale-Windows-Setup.exe"},
  };
  for (const Case& c : cases) {
    UpdateInfo info = read_ok(std::string(R"({"v":"2","date":5,"notes":null,"win":)") + c.win + "}");
    EXPECT_EQ(info.size, c.size) << c.win;
    EXPECT_EQ(info.sha256, c.sha) << c.win;
    EXPECT_EQ(info.file, c.file) << c.win;
    EXPECT_EQ(info.date, "") << c.win;
    EXPECT_EQ(info.notes, "") << c.win;
  }
}

TEST(UpdateManifest, RefusesUnreadableBodiesAndMissingVersions) {
  constexpr const char* kUnreadable = "Trang tải trả về dữ liệu không đọc được.";
  constexpr const char* kNoVersion = "Trang tải chưa ghi phiên bản.";
  EXPECT_EQ(read_err("<html><body>Not here</body></html>"), kUnreadable);
  EXPECT_EQ(read_err(""), kUnreadable);
  EXPECT_EQ(read_err(R"({"v":"1.3"} x)"), kUnreadable);
  EXPECT_EQ(read_err("\xEF\xBB\xBF{\"v\":\"1.3\"}"), kUnreadable);  // a byte-order mark
  EXPECT_EQ(read_err(std::string(200, '[') + std::string(200, ']')), kUnreadable);
  EXPECT_EQ(read_err(R"({"v":1.3})"), kNoVersion);
  EXPECT_EQ(read_err(R"(["1.3"])"), kNoVersion);
  EXPECT_EQ(read_err(R"({"v":"  \t "})"), kNoVersion);
  EXPECT_EQ(read_err(R"({"date":"x"})"), kNoVersion);
  EXPECT_EQ(read_err(R"("1.3")"), kNoVersion);
}

TEST(UpdateManifest, InstallerPathsThatCouldEscapeOrInjectAreRefused) {
  const char* refused[] = {
      "app/../x.exe", "/x.exe",      "https://evil.test/x.exe", "app\\x.exe",
      "app/",         "",            "app/x y.exe",             "app/x\".exe",
      "app/a&b.exe",  "app/a|b.exe", "app/%TEMP%.exe",          "app/a^b.exe",
      "app/a!b.exe",  "app/x.exe\r\ncalc", "app/ứng-dụng.exe",  "app/a:b.exe",
      // A last segment that names a folder, not a file.
      ".",            "app/.",       "./.",
  };
  for (const char* f : refused) {
    EXPECT_FALSE(installer_path_ok(f)) << f;
    EXPECT_EQ(read_err(std::string(R"({"v":"2","win":{"f":)") +
                       nlohmann::json(f).dump() + "}}"),
              "Đường dẫn bộ cài không hợp lệ.")
        << f;
  }
  for (const char* f : {"x.exe", "app/sub/x.exe", "app/Brimvale_1.3.0-rc+1.exe", ".hidden", "./x.exe",
                        "app/.x"}) {
    EXPECT_TRUE(installer_path_ok(f)) << f;
  }
}

TEST(UpdateManifest, TrailingSlashesOfTheServerDoNotCount) {
  EXPECT_EQ(manifest_url("https://dl.example.test///", 1767225600),
            "https://dl.example.test/brimvale-app/app.json?t=1767225600");
  EXPECT_EQ(manifest_url("https://dl.example.test", -1),
            "https://dl.example.test/brimvale-app/app.json?t=-1");
  auto a = read_manifest(R"({"v":"1"})", "https://dl.example.test///", "1.2.0", "linux");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->page, "https://dl.example.test/brimvale-app/");
  EXPECT_FALSE(a->newer);
}

}  // namespace
}  // namespace brimvale
