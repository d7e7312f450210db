// The update commands end to end: brimvale-headless against the fake download
// page, and the hand-over through App with a recording launcher.
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/commands/commands.hpp"
#include "core/update/installer_file.hpp"
#include "tests/fakes/update_server.hpp"
#include "tests/e2e/driver_rung.hpp"
#include "tests/support/app_fixture.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The fake page serves this manifest: a version padded with spaces and a Windows entry naming a
// 10-byte installer with its checksum.
constexpr const char* kManifest =
    R"({"v":" 1.3.0 ","date":"2026-02-01","notes":"Sửa lỗi tải lên",)"
    R"("win":{"f":"app/Brimvale-Setup.exe","size":10,)"
    R"("sha256":"84D89877F0D4041EFB6BF91A16F0248F2FD573E6AF05C19F96BEDB9F882F7882"}})";

// Combines the gtest fixture with DriverRung, which holds the driver and the tmp folder used
// below.
struct UpdateCommands : ::testing::Test, DriverRung {
  UpdateServer server;

  // The driver ends before the server it talks to.
  ~UpdateCommands() override { driver.reset(); }
  // The server base is passed in the environment with a trailing slash; the check request still
  // reaches /brimvale-app/app.json.
  void start() { DriverRung::start({.env = {{"BRIMVALE_SERVER", server.base() + "/"}}}); }
};

TEST_F(UpdateCommands, CheckAnswersTheRecordInKeyOrder) {
  server.put_manifest(kManifest);
  start();
  const std::string page = server.base() + "/brimvale-app/";
  // Raw text is compared, so key order matters. The version comes back trimmed, cur is 1.2.0, and
  // the Windows entry leaves url, file, size and sha256 empty here.
  EXPECT_EQ(driver->call_raw("upd_check"),
            R"({"v":"1.3.0","cur":"1.2.0","date":"2026-02-01","notes":"Sửa lỗi tải lên",)"
            R"("newer":true,"url":"","file":"","size":0,"sha256":"","page":")" + page + R"("})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/brimvale-app/app.json");
  // Only the start of the query, t=, is checked, since the rest of it is not fixed.
  EXPECT_TRUE(reqs[0].query.starts_with("t=")) << reqs[0].query;

  // A page that is not JSON turns the reply into a bare error string rather than an object.
  server.put_manifest("<html></html>");
  EXPECT_EQ(driver->call_raw("upd_check"), R"("Trang tải trả về dữ liệu không đọc được.")");
}

TEST_F(UpdateCommands, InstallOnLinuxEndsWithoutWritingAnything) {
  server.put_manifest(kManifest);
  server.put("/brimvale-app/app/Brimvale-Setup.exe", UpdateServer::File{.body = "0123456789"});
  start();
  // The manifest offers only a Windows installer, so install stops with an error before any
  // download.
  EXPECT_EQ(driver->call_raw("upd_install"), R"("Chưa có bộ cài cho hệ điều hành này.")");
  // Version "1.2" is read as 1.2.0, equal to the current version, so install reports that the
  // program is up to date.
  server.put_manifest(R"({"v":"1.2"})");
  EXPECT_EQ(driver->call_raw("upd_install"), R"("Bạn đang dùng bản mới nhất (1.2.0).")");
  // An answer to boot without "error" shows the driver survived both refused installs.
  EXPECT_EQ(driver->call_raw("boot").find("error"), std::string::npos);  // still answering

  // An empty tmp folder, no fetch of the installer and no event lines together show that nothing
  // was written or reported.
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(server.hits("/brimvale-app/app/Brimvale-Setup.exe"), 0);
  for (const json& line : driver->lines()) EXPECT_FALSE(line.contains("event")) << line.dump();
  EXPECT_EQ(driver->finish(), 0);
}

// The hand-over as a Windows build would do it, through App.
struct UpdateHandOver : AppTest {
  // This folder is passed to upd_install_for; the download and the script land in brimvale-update
  // inside it.
  TempDir tmp;
  UpdateServer server;
  // mu guards launches, because the launcher callback and the test may touch it from different
  // threads.
  std::mutex mu;
  std::vector<std::vector<std::string>> launches;

  // Unlike the driver fixture above, the server base is given here without a trailing slash.
  std::map<std::string, std::string> app_vars() override { return {{"BRIMVALE_SERVER", server.base()}}; }

  // Runs the install as a Windows build would. The launcher only records the program and its
  // arguments, then reports success.
  Result<void> install() {
    return upd_install_for(
        app, host, "windows",
        [this](const std::string& program, const std::vector<std::string>& args) {
          std::lock_guard lock(mu);
          std::vector<std::string> call{program};
          call.insert(call.end(), args.begin(), args.end());
          launches.push_back(call);
          return Result<void>();
        },
        tmp.path());
  }
};

TEST_F(UpdateHandOver, GoodInstallStopsEveryTaskAndExitsWithZero600msLater) {
  server.put_manifest(kManifest);
  server.put("/brimvale-app/app/Brimvale-Setup.exe", UpdateServer::File{.body = "0123456789"});
  std::vector<std::shared_ptr<Task>> tasks;
  // One task is created in each of four states. After a good install every one of them is
  // cancelled, including the done task.
  for (TaskState st : {TaskState::queued, TaskState::running, TaskState::paused, TaskState::done}) {
    tasks.push_back(new_task(*app->tasks, "up", "t", "Drive", 8, false));
    set_task_state(*tasks.back(), st);
  }

  auto done = install();
  ASSERT_TRUE(done.has_value()) << done.error().text();

  const fs::path dir = tmp.path() / "brimvale-update";
  EXPECT_EQ(tmp.read("brimvale-update/Brimvale-Setup.exe"), "0123456789");
  auto events = host.events();
  // Exactly two progress events arrive: [10,10] once all 10 bytes are fetched, then ["install",0].
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "upd-prog");
  EXPECT_EQ(events[0].second.dump(), "[10,10]");
  EXPECT_EQ(events[1].first, "upd-prog");
  EXPECT_EQ(events[1].second.dump(), R"(["install",0])");
  // The script's last line starts the installer again if errorlevel 1 holds, and otherwise
  // restarts the running program found through /proc/self/exe. The line ends with CRLF.
  EXPECT_TRUE(tmp.read("brimvale-update/update.cmd").ends_with(
      "if errorlevel 1 (start \"\" \"" + (dir / "Brimvale-Setup.exe").string() +
      "\") else (start \"\" \"" + fs::read_symlink("/proc/self/exe").string() + "\")\r\n"));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(launches.size(), 1u);
    // The script is run through cmd /C rather than launched directly.
    EXPECT_EQ(launches[0], (std::vector<std::string>{"cmd", "/C", (dir / "update.cmd").string()}));
  }
  EXPECT_TRUE(app->quitting);
  for (const auto& t : tasks) EXPECT_TRUE(t->cancel.cancelled()) << t->id;
  // A second install is refused while the first hand-over is still underway.
  auto again = install();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "Đang tải bản cập nhật, hãy chờ lần trước xong.");

  // The exit waits 600 ms on the program's clock.
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  clock.advance(599ms);
  EXPECT_EQ(clock.sleepers(), 1);
  EXPECT_FALSE(host.exit_code().has_value());
  clock.advance(1ms);
  ASSERT_TRUE(wait_for([&] { return host.exit_code().has_value(); }));
  EXPECT_EQ(host.exit_code(), 0);
}

TEST_F(UpdateHandOver, FailedInstallLeavesTheProgramAsItWas) {
  server.put_manifest(kManifest);
  // The body "not it" fails the checksum, so nothing past verification happens: no quitting, no
  // cancelled task, no launch, no timer and no exit code.
  server.put("/brimvale-app/app/Brimvale-Setup.exe", UpdateServer::File{.body = "not it"});
  auto t = new_task(*app->tasks, "up", "t", "Drive", 8, false);
  auto done = install();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text(),
            "Bộ cài tải về không khớp mã kiểm tra (có thể tải chưa trọn). Hãy thử lại.");
  EXPECT_FALSE(app->quitting);
  EXPECT_FALSE(t->cancel.cancelled());
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(clock.sleepers(), 0);
  EXPECT_FALSE(host.exit_code().has_value());
}

}  // namespace
}  // namespace brimvale::test
