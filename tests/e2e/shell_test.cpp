// The application shell end to end: the real dispatcher behind brimvale-headless.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/lib/settings.hpp"
#include "tests/e2e/driver_rung.hpp"

namespace brimvale::test {
namespace {

using nlohmann::json;

std::string golden(const std::string& name) {
  std::ifstream in(std::string(BRIMVALE_TEST_DATA_DIR) + "/golden/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A driver on its own data folder, with the credential store out of reach so
// no other test's session shows through; `cfg`, when given, is the cfg.json
// it finds at start, empty text included (written before it starts: it reads
// the file once, then).
struct Shell : DriverRung {
  explicit Shell(DriverEnv extra = {}, std::optional<std::string> cfg = std::nullopt) {
    if (cfg) {
      std::filesystem::create_directories(data);
      std::ofstream(data / "cfg.json", std::ios::binary) << *cfg;
    }
    start({.env = std::move(extra)});
  }
};

TEST(ShellE2E, FreshDataFolderBootsWithDefaultsAndWritesNoFile) {
  Shell s;
  json boot = s.call("boot");
  ASSERT_TRUE(boot.contains("ok")) << boot.dump();
  EXPECT_EQ(boot["ok"]["ver"], "1.2.0");
  EXPECT_EQ(boot["ok"]["signed"], false);
  EXPECT_EQ(boot["ok"]["os"], "linux");
  EXPECT_EQ(boot["ok"]["cfg"]["threads"], 8);
  EXPECT_EQ(boot["ok"]["cfg"]["max_tasks"], 3);
  EXPECT_EQ(s.call("tasks")["ok"], json::array());
  EXPECT_EQ(s.driver->finish(), 0);
  // Start-up creates only the sync folder.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(s.data)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"sync"});
  EXPECT_TRUE(std::filesystem::is_empty(s.data / "sync"));
}

TEST(ShellE2E, EveryBadSettingsFileGivesTheDefaults) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"byte-order mark", "\xEF\xBB\xBF{\"threads\":16}"},
      {"duplicate key", "{\"threads\":16,\"threads\":16}"},
      {"trailing text", "{\"threads\":16} x"},
      {"wrong type", "{\"threads\":\"16\",\"max_tasks\":5}"},
      {"fraction", "{\"threads\":16.0}"},
      {"empty array", "[]"},
      {"empty object", "{}"},
      {"not json", "threads=16"},
      {"empty file", ""},
  };
  for (const auto& [what, text] : cases) {
    Shell s({}, text);
    json boot = s.call("boot");
    ASSERT_TRUE(boot.contains("ok")) << what;
    EXPECT_EQ(boot["ok"]["cfg"]["threads"], 8) << what;
    EXPECT_EQ(boot["ok"]["cfg"]["max_tasks"], 3) << what;
    // Nothing is rewritten.
    std::ifstream in(s.data / "cfg.json", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              text)
        << what;
  }
}

TEST(ShellE2E, AGoodSettingsFileIsReadAndNormalised) {
  Shell s({}, "{\"threads\":16,\"max_tasks\":0,\"future_key\":1}");
  json cfg = s.call("boot")["ok"]["cfg"];
  EXPECT_EQ(cfg["threads"], 16);
  EXPECT_EQ(cfg["max_tasks"], 1);
}

TEST(ShellE2E, ServerFromTheEnvironmentLosesTrailingSlashes) {
  Shell s(DriverEnv{{"BRIMVALE_SERVER", "https://example.test/base///"}});
  EXPECT_EQ(s.call("boot")["ok"]["cfg"]["server"], "https://example.test/base");
}

TEST(ShellE2E, BlankServerFromTheEnvironmentGivesTheDefault) {
  Shell plain;
  std::string def = plain.call("boot")["ok"]["cfg"]["server"];
  Shell s(DriverEnv{{"BRIMVALE_SERVER", "   "}});
  EXPECT_EQ(s.call("boot")["ok"]["cfg"]["server"], def);
  EXPECT_TRUE(def.starts_with("https://"));
}

TEST(ShellE2E, NamesAreMatchedExactly) {
  Shell s;
  for (const char* name : {"Tasks", "tasks ", "task", "TASKS", ""}) {
    json r = s.call(name);
    ASSERT_TRUE(r.contains("err")) << name;
    EXPECT_EQ(r["err"], std::string("Không có lệnh ") + name);
  }
  EXPECT_TRUE(s.call("tasks").contains("ok"));
}

TEST(ShellE2E, ArgumentErrorsNameTheKeyAndTheCommand) {
  Shell s;
  json r = s.call("task_pause", {{"id", 3}});
  ASSERT_TRUE(r.contains("err"));
  EXPECT_NE(r["err"].get<std::string>().find("`on`"), std::string::npos) << r.dump();
  EXPECT_NE(r["err"].get<std::string>().find("task_pause"), std::string::npos);

  struct Case {
    json id;
    std::string reason;
  };
  const std::vector<Case> bad = {
      {-1, "invalid value: integer `-1`, expected u64"},
      {2.5, "invalid type: floating point `2.5`, expected u64"},
      {"2", "invalid type: string \"2\", expected u64"},
  };
  for (const auto& c : bad) {
    json e = s.call("task_cancel", {{"id", c.id}});
    ASSERT_TRUE(e.contains("err")) << c.id.dump();
    EXPECT_NE(e["err"].get<std::string>().find(c.reason), std::string::npos) << e.dump();
  }
  EXPECT_EQ(s.call("task_cancel", {{"id", 99}})["ok"], nullptr);
  EXPECT_EQ(s.call("task_made", {{"id", 99}})["ok"], json::array());
  EXPECT_EQ(s.call("task_pause", {{"id", 99}, {"on", true}, {"x", 1}})["ok"], nullptr);
}

TEST(ShellE2E, OpenUrlAcceptsOnlyWebLinks) {
  Shell s;
  for (const char* bad : {"HTTPS://x.test", " https://x.test", "mailto:a@b.test", "https:/x.test",
                          "file:///etc/passwd", ""}) {
    json r = s.call("open_url", {{"url", bad}});
    EXPECT_EQ(r["err"], "Liên kết không hợp lệ") << bad;
  }
  EXPECT_EQ(s.call("open_url", {{"url", "http://"}})["ok"], nullptr);
  EXPECT_EQ(s.call("open_url", {{"url", "https://drive.test/x?a=1"}})["ok"], nullptr);
  auto lines = s.driver->lines();
  std::vector<std::string> opened;
  for (auto& l : lines) {
    if (l.contains("host") && l["host"] == "open_uri") opened.push_back(l["arg"]);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"http://", "https://drive.test/x?a=1"}));
}

TEST(ShellE2E, CfgSetWritesTheGoldenFileAndAnswersTheStoredRecord) {
  Shell s;
  json cfg = s.call("boot")["ok"]["cfg"];
  json r = s.call("cfg_set", {{"cfg", cfg}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"], cfg);
  std::ifstream in(s.data / "cfg.json", std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, golden("cfg_default.json"));
}

TEST(ShellE2E, CfgSetNormalisesAndRefusesBadRecords) {
  Shell s;
  json r = s.call("cfg_set", {{"cfg", {{"max_tasks", 12}, {"server", "  https://a.test/ "}}}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["max_tasks"], 8);
  EXPECT_EQ(r["ok"]["server"], "https://a.test");
  EXPECT_EQ(r["ok"]["threads"], 8);
  json arr = s.call("cfg_set", {{"cfg", json::array({4})}});
  EXPECT_EQ(arr["ok"]["threads"], 4);
  for (const json& bad : {json(nullptr), json("x"), json{{"threads", -1}}, json{{"threads", 1.5}}}) {
    json e = s.call("cfg_set", {{"cfg", bad}});
    EXPECT_TRUE(e.contains("err")) << bad.dump();
  }
  // The refused calls changed nothing.
  EXPECT_EQ(s.call("boot")["ok"]["cfg"]["threads"], 4);
}

TEST(ShellE2E, CloseWithNoTaskIsAllowedAndQuitExitsWithZero) {
  Shell s;
  s.driver->send_line(R"({"id":100,"window":"close"})");
  auto r = s.driver->reply(100, std::chrono::seconds(10));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["close"], "allowed");
  EXPECT_EQ(s.call("quit")["ok"], nullptr);
  EXPECT_EQ(s.driver->finish(), 0);
}

}  // namespace
}  // namespace brimvale::test

namespace brimvale::test {
namespace {

// cfg.json is replaced whole: a program killed in the middle of cfg_set leaves
// either the old settings or the new ones, never a torn file. Each round kills
// the program while a new copy is being written (its temporary file beside
// cfg.json exists).
TEST(ShellE2E, CfgJsonSurvivesTheProgramBeingKilledMidWrite) {
  namespace fs = std::filesystem;
  DriverRung s;
  const auto folder = s.data;
  const auto file = folder / "cfg.json";
  // The copies being written: every other entry of the folder whose name
  // holds "cfg.json".
  auto temporaries = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      const std::string name = e.path().filename().string();
      if (name.find("cfg.json") != std::string::npos && name != "cfg.json") found.push_back(e.path());
    }
    return found;
  };
  int killed_mid_write = 0;
  for (int round = 0; round < 10; ++round) {
    {
      s.start();
      Driver& d = *s.driver;
      // A long value makes each write take a while.
      const std::string temp(4000 + round * 100, 'x');
      int last = 0;
      for (int i = 0; i < 200; ++i) {
        last = d.send("cfg_set", {{"cfg", {{"threads", i % 2 ? 16 : 32}, {"temp_dir", temp}}}});
      }
      // Kill as soon as a write is under way (or give up on this round when
      // every call has been answered without one being seen).
      ASSERT_TRUE(wait_for([&] {
        return !temporaries().empty() || d.reply(last, std::chrono::milliseconds(0)).has_value();
      }));
      if (!temporaries().empty()) ++killed_mid_write;
      s.driver.reset();  // the driver is killed with SIGKILL here
    }
    if (fs::exists(file)) {
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      auto cfg = settings_from_text(text);
      ASSERT_TRUE(cfg) << "round " << round << ": " << cfg.error().text();
      EXPECT_TRUE(cfg->threads == 16 || cfg->threads == 32) << text;
    }
    // A killed write leaves its temporary file; the next round must see its own.
    for (const auto& p : temporaries()) fs::remove(p);
  }
  EXPECT_GT(killed_mid_write, 0);
}

}  // namespace
}  // namespace brimvale::test
