// Hostile input end to end: what a careful attacker of the running program
// would hand it (odd driver lines, planted files and folders, bad paths,
// redirecting servers, floods), each answered with the defaults, a clear error
// or a clear start-up stop within seconds, with nothing written outside the
// data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {
namespace {

using nlohmann::json;
using Env = std::map<std::string, std::optional<std::string>>;

// The environment of a driver on `home`'s data folder, the credential store out of reach.
Env driver_env(const std::filesystem::path& home, Env extra = {}) {
  Env env = {
      {"XDG_DATA_HOME", home.string()},
      {"BRIMVALE_SERVER", std::nullopt},
      {"BRIMVALE_TEST_PICK", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimvale-test-bus"},
  };
  for (auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(HostileDriverLines, DeepOrOddLinesAreAnsweredAndTheDriverLivesOn) {
  TempDir home;
  Driver d(headless_path(), driver_env(home.path()));
  struct Case {
    const char* what;
    std::string line;
    json id;           // the id echoed back
    std::string err;   // the start of the error text
  };
  const std::string deep = nested(100000);
  const Case cases[] = {
      {"arguments nested 100,000 deep", R"({"id":101,"cmd":"reveal","args":)" + deep + "}", 101,
       "Tham số `path`"},
      {"id nested 100,000 deep", R"({"id":)" + deep + R"(,"cmd":"nope"})", nullptr, "Không có lệnh nope"},
      {"id an object", R"({"id":{"a":1},"cmd":"nope"})", nullptr, "Không có lệnh nope"},
      {"id a text", R"({"id":"x","cmd":"nope"})", "x", "Không có lệnh nope"},
      {"cmd not a text", R"({"id":102,"cmd":7})", 102, "\"cmd\""},
      {"a NUL byte, then more", std::string(R"({"id":103,"cmd":"boot"})") + '\0' + "x", nullptr,
       "dòng vào không phải"},
  };
  for (const Case& c : cases) {
    d.send_line(c.line);
    // Lines are handled in order on the driver's main loop, so the reply to a
    // following call comes right after the case's own.
    ASSERT_TRUE(d.call("tasks").contains("ok")) << c.what;
    auto lines = d.lines();
    ASSERT_GE(lines.size(), 2u);
    const json& got = lines[lines.size() - 2];
    EXPECT_EQ(got["id"], c.id) << c.what;
    ASSERT_TRUE(got.contains("err")) << c.what << ": " << got.dump();
    EXPECT_TRUE(got["err"].get<std::string>().starts_with(c.err)) << c.what << ": " << got.dump();
  }
  // Still answering.
  EXPECT_EQ(d.call("boot")["ok"]["ver"], "1.2.0");
  EXPECT_EQ(d.finish(), 0);
}

TEST(HostilePaths, EveryPathCommandRefusesNulAndRelativePaths) {
  TempDir home;
  TempDir work;
  work.write("x/keep.txt", "0123456789");
  const std::string root = work.path().string();
  const std::string nul(1, '\0');
  Driver d(headless_path(), driver_env(home.path()));
  struct Case {
    const char* what;
    const char* cmd;
    json args;
    std::string err;  // what the reply's error must hold
  };
  const Case cases[] = {
      {"local_mkdir under a NUL", "local_mkdir", {{"parent", root + "/y" + nul + "/sub"}, {"name", "z"}},
       "Đường dẫn có ký tự NUL"},
      {"local_mkdir relative", "local_mkdir", {{"parent", "rel"}, {"name", "z"}},
       "Đường dẫn không phải đường dẫn tuyệt đối: rel"},
      {"local_mkdir empty parent", "local_mkdir", {{"parent", ""}, {"name", "z"}},
       "Đường dẫn không phải đường dẫn tuyệt đối: "},
      {"local_ls with a NUL", "local_ls", {{"path", root + nul + "/x"}}, "Đường dẫn có ký tự NUL"},
      {"local_ls relative", "local_ls", {{"path", "."}}, "Đường dẫn không phải đường dẫn tuyệt đối: ."},
      {"reveal with a NUL", "reveal", {{"path", root + "/x" + nul + ".jpg"}}, "Đường dẫn có ký tự NUL"},
      {"reveal relative", "reveal", {{"path", "x/keep.txt"}},
       "Đường dẫn không phải đường dẫn tuyệt đối: x/keep.txt"},
  };
  for (const Case& c : cases) {
    json r = d.call(c.cmd, c.args);
    ASSERT_TRUE(r.contains("err")) << c.what << ": " << r.dump();
    EXPECT_NE(r["err"].get<std::string>().find(c.err), std::string::npos) << c.what << ": " << r.dump();
  }
  // measure never fails: such paths count as nothing.
  EXPECT_EQ(d.call("measure", {{"paths", {root + "/x/keep.txt" + nul + ".jpg", "x/keep.txt", "."}}})["ok"],
            json::array({0, 0}));
  EXPECT_EQ(d.call("measure", {{"paths", {root + "/x/keep.txt"}}})["ok"], json::array({1, 10}));
  // Nothing was made, here or in the driver's current folder.
  EXPECT_FALSE(std::filesystem::exists(work.path() / "y"));
  EXPECT_FALSE(std::filesystem::exists("rel"));
  EXPECT_FALSE(std::filesystem::exists("z"));
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace brimvale::test
