// brimvale-demo (`make demo`) with a probe in the program's place
// (tests/data/demo/probe.py): what a program started by the demo is pointed
// at and finds there, and that the fakes and the data folder are gone once
// it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/build_config.hpp"
#include "core/update/version.hpp"
#include "platform/os/process.hpp"
#include "tests/fakes/demo_content.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kProbe = fs::path(BRIMVALE_TEST_DATA_DIR) / "demo" / "probe.py";
// Built with every other target (`make build`).
const fs::path kDemo = fs::path(BRIMVALE_BINARY_DIR) / "tests" / "brimvale-demo";

// True when something accepts connections on 127.0.0.1:`port`.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

int port_of(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

Result<ProcessExit> run_demo(const std::vector<std::string>& args) {
  ProcessOptions o;
  o.program = kDemo.string();
  o.args = args;
  o.capture_output = true;
  return run_process(o, CancelToken());
}

TEST(Demo, PointsTheProgramAtFakesWithTheSampleContentAndStopsThemAfterIt) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for the probe";
  auto ended = run_demo({"/usr/bin/python3", kProbe.string(), "3"});
  ASSERT_TRUE(ended) << ended.error().text();
  // The program's exit code is the demo's.
  EXPECT_EQ(ended->code, 3);
  const json seen = json::parse(ended->output, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << ended->output;

  std::ifstream in(fakes::demo_content_file());
  const json content = json::parse(in);
  std::multiset<std::string> root;
  for (const json& f : content["drive"]) {
    const json& m = f["meta"];
    if (!m.contains("parents") && !m.value("trashed", false)) root.insert(m["name"].get<std::string>());
  }
  std::vector<std::string> albums;
  for (const json& a : content["albums"]) albums.push_back(a["title"]);

  EXPECT_EQ(seen["poll"], "ok");  // approved at once, on the first poll
  EXPECT_EQ(seen["me"], content["me"]["name"]);
  EXPECT_EQ(seen["files"].get<std::multiset<std::string>>(), root);
  EXPECT_EQ(seen["albums"].get<std::vector<std::string>>(), albums);
  EXPECT_EQ(seen["foreign_token"], 401);
  EXPECT_EQ(seen["device"], json::parse(R"([200, true])"));
  // The download page offers the sample manifest, a version newer than the
  // program's, so the update notice shows without an account.
  ASSERT_TRUE(content.contains("update"));
  EXPECT_EQ(seen["manifest"], json::array({200, content["update"]}));
  EXPECT_TRUE(version_newer(content["update"]["v"].get<std::string>(), build::app_version));
  EXPECT_EQ(seen["download_page"], json::parse(R"([200, true])"));
  // The toolkit's settings stay in memory: no warnings of a settings service
  // that cannot be reached without a bus.
  EXPECT_EQ(seen["gsettings"], "memory");
  for (const char* key : {"server", "drive", "photos"}) {
    EXPECT_EQ(seen[key].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << key;
  }
  // A data folder of its own, and no session bus (so no keyring) at all.
  const fs::path data_home = seen["data_home"].get<std::string>();
  EXPECT_EQ(data_home.parent_path().filename().string().rfind("brimvale-demo-", 0), 0u) << data_home;
  EXPECT_EQ(fs::path(seen["cache_home"].get<std::string>()).parent_path(), data_home.parent_path());
  const std::string bus = seen["bus"];
  ASSERT_EQ(bus.rfind("unix:path=", 0), 0u) << bus;
  EXPECT_FALSE(fs::exists(bus.substr(10)));

  // Once the program has ended: the fakes stopped, the data folder removed.
  for (const char* key : {"server", "drive"}) {
    EXPECT_FALSE(listening(port_of(seen[key]))) << key;
  }
  EXPECT_FALSE(fs::exists(data_home.parent_path())) << data_home;
}

TEST(Demo, SaysWhenTheProgramCannotStart) {
  auto no_program = run_demo({"/nonexistent/brimvale"});
  ASSERT_TRUE(no_program);
  EXPECT_EQ(no_program->code, 127);
  auto no_args = run_demo({});
  ASSERT_TRUE(no_args);
  EXPECT_EQ(no_args->code, 2);
}

}  // namespace
}  // namespace brimvale::test
