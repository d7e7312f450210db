// Hostile input end to end: what a careful attacker of the running program
// would hand it (odd driver lines, planted files and folders, bad paths,
// redirecting servers, floods), each answered with the defaults, a clear error
// or a clear start-up stop within seconds, with nothing written outside the
// data folder.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/account_server.hpp"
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

// ---- floods ----

// A script that starts the headless driver under a user id of its own whose
// process limit is `nproc`, so threads run out long before the machine's do.
std::string limited_driver(const TempDir& dir, uid_t uid, int nproc) {
  const auto path = dir.path() / "limited-driver";
  std::ofstream(path) << "#!/bin/sh\nexec prlimit --nproc=" << nproc << ":" << nproc
                      << " setpriv --reuid=" << uid << " --regid=" << uid << " --clear-groups -- "
                      << headless_path() << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return path.string();
}

TEST(HostileFlood, SlowCallsUnderAProcessLimitAreEachAnsweredWithoutAnAbort) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the driver under a user id of its own";
  fakes::FakeAccountServer server;
  fakes::FakeReply slow = fakes::FakeReply::json(200, {{"st", "wait"}});
  slow.delay = std::chrono::milliseconds(300);
  server.script("brim_poll", slow);

  TempDir dir;
  const uid_t uid = 62000 + static_cast<uid_t>(::getpid() % 3000);
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
  const auto home = dir.path() / "home";
  std::filesystem::create_directory(home);
  ASSERT_EQ(::chown(home.c_str(), uid, uid), 0);
  Driver d(limited_driver(dir, uid, 40), driver_env(home, {{"BRIMVALE_SERVER", server.base_url()}}));
  ASSERT_EQ(d.call("boot")["ok"]["ver"], "1.2.0");

  constexpr int kCalls = 500;
  std::vector<int> ids;
  for (int i = 0; i < kCalls; ++i) ids.push_back(d.send("login_poll", {{"dc", "dc-" + std::to_string(i)}}));
  int waited = 0;
  int refused = 0;
  for (int id : ids) {
    auto r = d.reply(id, std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << "no reply to call " << id;
    if (r->contains("ok")) {
      EXPECT_TRUE((*r)["ok"].is_null()) << r->dump();
      ++waited;
    } else {
      EXPECT_TRUE((*r)["err"].get<std::string>().starts_with(
          "Lệnh login_poll không chạy được: Không tạo được luồng mới: "))
          << r->dump();
      ++refused;
    }
  }
  EXPECT_EQ(waited + refused, kCalls);
  std::fprintf(stderr, "flood: %d waited, %d refused\n", waited, refused);
  // Still whole afterwards.
  EXPECT_EQ(d.call("boot")["ok"]["ver"], "1.2.0");
  EXPECT_EQ(d.finish(), 0);
}

}  // namespace
}  // namespace brimvale::test
