// The update check and install against a fake download page on loopback.
#include "core/update/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/update/installer_file.hpp"
#include "core/update/update_info.hpp"
#include "platform/net/http_client.hpp"
#include "tests/core/update/update_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/fakes/update_server.hpp"
#include "tests/support/wait.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// A small installer body whose digest is known, used wherever the file content does not matter.
constexpr const char* kBody10 = "0123456789";
// SHA-256 of kBody10.
constexpr const char* kDigest10 = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";

// Hashes through hash_installer_at, the same function the install uses, so an offered digest
// matches what the install computes. The directory descriptor is opened with O_DIRECTORY and
// closed when the UniqueFd ends.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
  test::write_file(scratch, bytes);
  const UniqueFd dir(::open(scratch.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return *hash_installer_at(dir.get(), scratch.filename().string());
}

std::string read(const fs::path& p) { return test::read_file(p); }

struct Launch {
  std::string program;
  std::vector<std::string> args;
};

// Wires an InstallEnv to a loopback UpdateServer and a FakeClock. Events and launches are recorded
// under mu_, because the install may call them from another thread.
class UpdateInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    auto http = HttpClient::create();
    // HttpClient creation can fail, and every test needs a client.
    ASSERT_TRUE(http.has_value());
    http_.emplace(std::move(*http));

    env_.http = &*http_;
    // The extra slashes check that the base is normalised: requests still go to a single-slash
    // path.
    env_.server = srv_.base() + "//";
    env_.os = "windows";
    env_.clock = &clock_;
    env_.temp_dir = tmp_;
    env_.emit = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mu_);
      events_.push_back(json{{"event", name}, {"payload", payload}});
    };
    // Records the program and arguments instead of starting anything, and reports success.
    env_.launch = [this](const std::string& program, const std::vector<std::string>& args) {
      std::lock_guard lock(mu_);
      launches_.push_back({program, args});
      return Result<void>();
    };
    // A fixed executable path and pid make the generated script's text predictable.
    env_.exe_path = [] { return Result<fs::path>(fs::path("/opt/brimvale/brimvale")); };
    env_.pid = 4242;
    env_.hand_over = [this] { ++hand_overs_; };
    // One gate per fixture, so a second concurrent install sees the first one.
    env_.gate = &gate_;
  }
  fs::path dir() const { return tmp_ / "brimvale-update"; }

  // Manifest offering version 1.3.0 with the given Windows entry fields.
  void offer(const std::string& f, const std::string& sha, std::optional<std::uint64_t> size = {}) {
    json win = {{"f", f}, {"sha256", sha}};
    if (size) win["size"] = *size;
    srv_.put_manifest(json{{"v", "1.3.0"}, {"notes", "Sửa lỗi"}, {"win", win}}.dump());
  }
  // Installer files sit under the same folder path the manifest is fetched from.
  void serve(const std::string& f, UpdateServer::File file) {
    srv_.put("/brimvale-app/" + f, std::move(file));
  }
  // Expects failure and returns the error text. On unexpected success it returns an empty string
  // after a recorded test failure.
  std::string install_error() {
    auto r = install_update(env_);
    EXPECT_FALSE(r.has_value());
    return r ? "" : r.error().text();
  }
  std::vector<json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Launch> launches() {
    std::lock_guard lock(mu_);
    return launches_;
  }

  UpdateServer srv_;
  FakeClock clock_;
  test::TempDir scratch_;
  const fs::path tmp_ = scratch_.path();
  std::optional<HttpClient> http_;
  UpdateGate gate_;
  InstallEnv env_;
  std::mutex mu_;
  std::vector<json> events_;
  std::vector<Launch> launches_;
  std::atomic<int> hand_overs_{0};
};

TEST_F(UpdateInstall, CheckAsksForTheManifestWithTheTimeAndAnswersTheRecord) {
  srv_.put_manifest(R"({"v":"1.3.0","date":"2026-01-02","notes":"Sửa lỗi",
                       "win":{"f":"app/Setup.exe","size":10,"sha256":"AB"}})");
  // The query carries the wall clock's seconds since the epoch as t.
  clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)));
  auto info = fetch_update_info(*http_, srv_.base() + "///", "1.2.0", "windows", clock_);
  ASSERT_TRUE(info.has_value()) << info.error().text();
  const std::string page = srv_.base() + "/brimvale-app/";
  // The digest comes back lowercased, file is the last part of f, and url and page are built from
  // the base with its slashes collapsed. newer is true because 1.3.0 is above 1.2.0.
  EXPECT_EQ(update_info_json(*info).dump(),
            R"({"v":"1.3.0","cur":"1.2.0","date":"2026-01-02","notes":"Sửa lỗi","newer":true,"url":")" +
                page + R"(app/Setup.exe","file":"Setup.exe","size":10,"sha256":"ab","page":")" + page +
                R"("})");
  ASSERT_EQ(srv_.requests().size(), 1u);
  EXPECT_EQ(srv_.requests()[0].path, "/brimvale-app/app.json");
  EXPECT_EQ(srv_.requests()[0].query, "t=1767225600");
}

TEST_F(UpdateInstall, CheckFailureTexts) {
  auto check = [&](const std::string& server) {
    auto r = fetch_update_info(*http_, server, "1.2.0", "windows", clock_);
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : r.error().text();
  };
  // The cases in order: a missing manifest, a 304 (which is an error, not a cache hit), an HTML
  // page, a reply cut short, a version that is not a string, a path containing a quote, and no
  // server at all.
  EXPECT_EQ(check(srv_.base()), "Trang tải báo lỗi 404");  // no manifest yet

  UpdateServer::File not_modified;
  not_modified.status = 304;
  srv_.put("/brimvale-app/app.json", not_modified);
  EXPECT_EQ(check(srv_.base()), "Trang tải báo lỗi 304");

  UpdateServer::File html;
  html.body = "<!doctype html><title>Trang tải</title>";
  srv_.put("/brimvale-app/app.json", html);
  EXPECT_EQ(check(srv_.base()), "Trang tải trả về dữ liệu không đọc được.");

  UpdateServer::File cut;
  cut.body = R"({"v":"1.3.0","notes":"a long text that breaks off"})";
  cut.drop_after = 10;
  srv_.put("/brimvale-app/app.json", cut);
  EXPECT_EQ(check(srv_.base()), "Trang tải trả về dữ liệu không đọc được.");

  srv_.put_manifest(R"({"v":7})");
  EXPECT_EQ(check(srv_.base()), "Trang tải chưa ghi phiên bản.");
  srv_.put_manifest(R"({"v":"2","win":{"f":"app/x\".exe"}})");
  EXPECT_EQ(check(srv_.base()), "Đường dẫn bộ cài không hợp lệ.");

  std::string closed;
  {
    // The server closes its port when it goes out of scope, leaving a base with nothing listening.
    UpdateServer gone;
    closed = gone.base();
  }
  EXPECT_TRUE(check(closed).starts_with("Không kết nối được trang tải: ")) << check(closed);
}

TEST_F(UpdateInstall, GoodDownloadVerifiesReportsAndHandsOver) {
  // 300 KiB of a repeating alphabet, so any misplaced chunk would change the content.
  std::string body(300 * 1024, 'x');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  offer("app/sub/Brimvale-Setup.exe", sha256_of(body, tmp_ / "scratch"));
  UpdateServer::File file;
  file.body = body;
  // The server stalls after 64 KiB until released. The releaser thread waits for that stall, so
  // the first progress event reports at most 64 KiB.
  file.pause_after = 64 * 1024;  // the first chunks arrive well before the rest
  serve("app/sub/Brimvale-Setup.exe", file);
  ASSERT_TRUE(fs::create_directory(dir()));
  ::chmod(dir().c_str(), 0700);
  // An older installer must be replaced by the new one.
  std::ofstream(dir() / "Brimvale-Setup.exe") << "older installer";

  std::thread releaser([&] {
    srv_.wait_paused();
    srv_.release();
  });
  auto r = install_update(env_);
  releaser.join();
  ASSERT_TRUE(r.has_value()) << r.error().text();

  const fs::path installer = dir() / "Brimvale-Setup.exe";
  EXPECT_EQ(read(installer), body);
  EXPECT_FALSE(fs::exists(dir() / "Brimvale-Setup.exe.part"));

  // Time stands still, so: the first chunk, the last one, then "install".
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  const std::uint64_t total = body.size();
  EXPECT_EQ(ev[0]["event"], "upd-prog");
  EXPECT_GT(ev[0]["payload"][0].get<std::uint64_t>(), 0u);
  EXPECT_LE(ev[0]["payload"][0].get<std::uint64_t>(), 64u * 1024);
  EXPECT_EQ(ev[0]["payload"][1], total);
  // 300 × 1024 = 307200 bytes, both done and total.
  EXPECT_EQ(ev[1].dump(), R"({"event":"upd-prog","payload":[307200,307200]})");
  EXPECT_EQ(ev[2].dump(), R"({"event":"upd-prog","payload":["install",0]})");

  // The script loops while pid 4242 still exists, pausing about a second on each pass with ping.
  // It then runs the installer with /S. If that exits with an error level it starts the installer
  // normally, otherwise it restarts the executable.
  EXPECT_EQ(read(dir() / "update.cmd"),
            "@echo off\r\n:w\r\n"
            "tasklist /FI \"PID eq 4242\" 2>nul | find \"4242\" >nul && "
            "(ping -n 2 127.0.0.1 >nul & goto w)\r\n\"" +
                installer.string() + "\" /S\r\nif errorlevel 1 (start \"\" \"" +
                installer.string() + "\") else (start \"\" \"/opt/brimvale/brimvale\")\r\n");
  const auto l = launches();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].program, "cmd");
  EXPECT_EQ(l[0].args, (std::vector<std::string>{"/C", (dir() / "update.cmd").string()}));
  EXPECT_EQ(hand_overs_, 1);

  // lstat, so the mode is that of the folder itself and not of anything a link would lead to.
  struct stat st {};
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The total comes from the reply's Content-Length (10 beats the manifest's 99), else from the
// manifest size, else 0. With time standing still, the single 10-byte chunk gives one progress
// event before install.
TEST_F(UpdateInstall, TotalComesFromTheReplyElseTheManifestElseZero) {
  struct Case {
    UpdateServer::File::Send send;
    std::optional<std::uint64_t> manifest_size;
    std::vector<std::string> events;
  } cases[] = {
      {UpdateServer::File::Send::with_length, 99, {"[10,10]", R"(["install",0])"}},
      {UpdateServer::File::Send::chunked, 10, {"[10,10]", R"(["install",0])"}},
      // Neither: every event carries 0, and done never equals it.
      {UpdateServer::File::Send::chunked, std::nullopt, {"[10,0]", R"(["install",0])"}},
  };
  for (const Case& c : cases) {
    offer("Setup.exe", kDigest10, c.manifest_size);
    UpdateServer::File file;
    file.body = kBody10;
    file.send = c.send;
    serve("Setup.exe", file);
    {
      std::lock_guard lock(mu_);
      events_.clear();
    }
    ASSERT_TRUE(install_update(env_).has_value());
    std::vector<std::string> got;
    for (const json& e : events()) got.push_back(e["payload"].dump());
    EXPECT_EQ(got, c.events);
  }
}

// Both framings are cut at 40 KiB. The part is kept at exactly that size, and neither the
// installer nor the script appears.
TEST_F(UpdateInstall, DroppedDownloadKeepsThePartAndTheNextAttemptStartsOver) {
  const std::string body(100 * 1024, 'z');
  offer("Setup.exe", sha256_of(body, tmp_ / "scratch"));
  for (auto send : {UpdateServer::File::Send::with_length, UpdateServer::File::Send::chunked}) {
    UpdateServer::File file;
    file.body = body;
    file.send = send;
    file.drop_after = 40 * 1024;
    serve("Setup.exe", file);
    EXPECT_TRUE(install_error().starts_with("Rớt mạng khi tải bộ cài: "));
    EXPECT_EQ(fs::file_size(dir() / "Setup.exe.part"), 40u * 1024);
    EXPECT_FALSE(fs::exists(dir() / "Setup.exe"));
    EXPECT_FALSE(fs::exists(dir() / "update.cmd"));
  }
  EXPECT_TRUE(launches().empty());
  EXPECT_EQ(hand_overs_, 0);

  UpdateServer::File good;
  good.body = body;
  serve("Setup.exe", good);
  // A good reply then gives exactly the body, so nothing of the earlier part survives into it.
  ASSERT_TRUE(install_update(env_).has_value());
  EXPECT_EQ(read(dir() / "Setup.exe"), body);
  EXPECT_FALSE(fs::exists(dir() / "Setup.exe.part"));
}

// What another writer planted in the update folder: a leftover part that is
// a hard link to another file is replaced, not written through; a link at the
// part, the installer or the script is refused and left, its target intact.
TEST_F(UpdateInstall, APlantedLinkIsNeitherWrittenThroughNorFollowed) {
  offer("Setup.exe", kDigest10);
  UpdateServer::File file;
  file.body = kBody10;
  serve("Setup.exe", file);
  const fs::path outside = tmp_ / "outside.txt";
  struct Case {
    std::string at;
    bool hard;
    std::string error;  // empty: the install goes on
  } cases[] = {
      {"Setup.exe.part", true, ""},
      {"Setup.exe.part", false, "Too many levels of symbolic links (os error 40)"},
      {"Setup.exe", false, "Too many levels of symbolic links (os error 40)"},
      {"update.cmd", false, "Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    // Each case starts from a freshly made private folder with the outside file reset.
    fs::remove_all(dir());
    ASSERT_TRUE(ensure_private_dir(dir()).has_value());
    test::write_file(outside, "keep me");
    // A hard link is replaced, not written through, so the install proceeds. A symlink at any of
    // the three names gives the ELOOP error and is left in place.
    if (c.hard) fs::create_hard_link(outside, dir() / c.at);
    else fs::create_symlink(outside, dir() / c.at);
    auto r = install_update(env_);
    EXPECT_EQ(r ? "" : r.error().text(), c.error);
    EXPECT_EQ(read(outside), "keep me");
    EXPECT_EQ(fs::is_symlink(dir() / c.at), !c.hard);
    if (c.error.empty()) {
      EXPECT_EQ(read(dir() / "Setup.exe"), kBody10);
    }
    // No regular .part file may be left behind in any case.
    for (const auto& e : fs::directory_iterator(dir())) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".part") && !fs::is_symlink(e.path()))
          << e.path();
    }
  }
}

TEST_F(UpdateInstall, MismatchDeletesThePartAndKeepsTheOlderInstaller) {
  // A digest the body does not hash to: the part is deleted, the earlier installer is kept and no
  // script is written.
  offer("Setup.exe", std::string(64, '0'));
  UpdateServer::File file;
  file.body = kBody10;
  serve("Setup.exe", file);
  ASSERT_TRUE(fs::create_directory(dir()));
  std::ofstream(dir() / "Setup.exe") << "verified earlier";
  EXPECT_EQ(install_error(),
            "Bộ cài tải về không khớp mã kiểm tra (có thể tải chưa trọn). Hãy thử lại.");
  EXPECT_FALSE(fs::exists(dir() / "Setup.exe.part"));
  EXPECT_EQ(read(dir() / "Setup.exe"), "verified earlier");
  EXPECT_FALSE(fs::exists(dir() / "update.cmd"));

  // A digest that is 64 characters but not hexadecimal fails the same way.
  offer("Setup.exe", std::string(64, 'g'));
  EXPECT_EQ(install_error(),
            "Bộ cài tải về không khớp mã kiểm tra (có thể tải chưa trọn). Hãy thử lại.");
  EXPECT_TRUE(launches().empty());
}

// Each manifest is refused before the update folder is created or the installer is requested.
// Versions 1.2 and 1.2.0-hotfix count as not newer than 1.2.0. A missing, 63-character or
// space-padded digest asks for a manual download.
TEST_F(UpdateInstall, RefusalsBeforeAnythingIsWritten) {
  const std::string manual =
      "Bộ cài trên trang tải chưa có mã kiểm tra nên không tự cài được. Hãy mở trang tải để tải "
      "thủ công.";
  struct Case {
    std::string manifest;
    std::string os;
    std::string text;
  } cases[] = {
      {R"({"v":"1.2"})", "windows", "Bạn đang dùng bản mới nhất (1.2.0)."},
      {R"({"v":"1.2.0-hotfix"})", "windows", "Bạn đang dùng bản mới nhất (1.2.0)."},
      {R"({"v":"1.1.9","win":{"sha256":")" + std::string(64, 'a') + R"("}})", "windows",
       "Bạn đang dùng bản mới nhất (1.2.0)."},
      {R"({"v":"1.3","win":{"sha256":")" + std::string(64, 'a') + R"("}})", "linux",
       "Chưa có bộ cài cho hệ điều hành này."},
      {R"({"v":"1.3"})", "windows", manual},
      {R"({"v":"1.3","win":{"sha256":")" + std::string(63, 'a') + R"("}})", "windows", manual},
      {R"({"v":"1.3","win":{"sha256":" )" + std::string(64, 'a') + R"( "}})", "windows", manual},
      {R"({"v":"1.3","win":{"f":"a/../b.exe"}})", "windows", "Đường dẫn bộ cài không hợp lệ."},
      {"[1]", "windows", "Trang tải chưa ghi phiên bản."},
  };
  for (const Case& c : cases) {
    srv_.put_manifest(c.manifest);
    env_.os = c.os;
    EXPECT_EQ(install_error(), c.text) << c.manifest;
    EXPECT_FALSE(fs::exists(dir())) << c.manifest;
  }
  // Each case fetched the manifest once and nothing else.
  EXPECT_EQ(srv_.hits("/brimvale-app/app.json"), static_cast<int>(std::size(cases)));
  EXPECT_EQ(srv_.requests().size(), std::size(cases));  // no installer was asked for
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdateInstall, DownloadFailureTexts) {
  offer("Setup.exe", kDigest10);
  // A 404 or a 503 for the installer leaves no part file.
  EXPECT_EQ(install_error(), "Trang tải báo lỗi 404 khi tải bộ cài");
  EXPECT_FALSE(fs::exists(dir() / "Setup.exe.part"));

  UpdateServer::File unavailable;
  unavailable.status = 503;
  unavailable.body = "busy";
  serve("Setup.exe", unavailable);
  EXPECT_EQ(install_error(), "Trang tải báo lỗi 503 khi tải bộ cài");
  EXPECT_FALSE(fs::exists(dir() / "Setup.exe.part"));

  std::string closed;
  {
    UpdateServer gone;
    closed = gone.base();
  }
  // A redirect to a port with nothing listening fails with the download error prefix.
  UpdateServer::File away;
  away.location = closed + "/Setup.exe";
  serve("Setup.exe", away);
  EXPECT_TRUE(install_error().starts_with("Không tải được bộ cài: "));

  // The folder must be ours alone.
  fs::remove_all(dir());
  ASSERT_TRUE(fs::create_directory(dir()));
  // A world-writable update folder is refused with EACCES.
  ASSERT_EQ(::chmod(dir().c_str(), 0777), 0);
  EXPECT_EQ(install_error(), "Không có quyền — Permission denied (os error 13)");
  // The 404, the 503 and the redirect each hit the installer once. The permission refusal comes
  // before any download request.
  EXPECT_EQ(srv_.hits("/brimvale-app/Setup.exe"), 3);
  EXPECT_TRUE(launches().empty());
}

TEST_F(UpdateInstall, RedirectsAreFollowedOnlyToSafeAddresses) {
  offer("Setup.exe", kDigest10);
  UpdateServer::File body;
  body.body = kBody10;
  srv_.put("/files/real.exe", body);
  UpdateServer::File hop1;
  // First a relative Location is resolved against the current URL, then a 307 gives an absolute
  // one, and real.exe is fetched once.
  hop1.location = "/files/hop2";  // relative
  serve("Setup.exe", hop1);
  UpdateServer::File hop2;
  hop2.status = 307;
  hop2.location = srv_.base() + "/files/real.exe";
  srv_.put("/files/hop2", hop2);
  ASSERT_TRUE(install_update(env_).has_value());
  EXPECT_EQ(read(dir() / "Setup.exe"), kBody10);
  EXPECT_EQ(srv_.hits("/files/real.exe"), 1);

  // A plain-http hop to a host that is not loopback, or another scheme, is refused
  // before it is contacted.
  for (const std::string& to :
       {std::string("http://[::ffff:127.0.0.1]:1/x.exe"), "ftp://127.0.0.1:" + std::to_string(srv_.port()) + "/x.exe"}) {
    UpdateServer::File bad;
    bad.location = to;
    srv_.put("/files/hop2", bad);
    EXPECT_EQ(install_error(), "Đường dẫn bộ cài không hợp lệ.") << to;
  }

  // The installer redirects to itself. The hits are 1 from the success above, 2 from the two
  // refused hops, and 11 from the first request plus ten redirects before the limit.
  UpdateServer::File loop;
  loop.location = "/brimvale-app/Setup.exe";
  serve("Setup.exe", loop);
  EXPECT_EQ(install_error(), "Không tải được bộ cài: Maximum (10) redirects followed");
  EXPECT_EQ(srv_.hits("/brimvale-app/Setup.exe"), 1 + 2 + 11);
}

TEST(UpdateInstallUrl, OnlyHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://dl.example.test/brimvale-app/Setup.exe", true},
      {"https://127.0.0.1:8443/x.exe", true},
      {"http://127.0.0.1:8080/x.exe", true},
      {"http://localhost/x.exe", true},
      {"http://[::1]:80/x.exe", true},
      {"http://dl.example.test/brimvale-app/Setup.exe", false},
      {"http://127.0.0.1.example.test/x.exe", false},
      {"http://127.0.0.1@dl.example.test/x.exe", false},
      {"ftp://127.0.0.1/x.exe", false},
      {"file:///tmp/x.exe", false},
      {"HTTPS://dl.example.test/x.exe", true},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(installer_url_allowed(c.url), c.ok) << c.url;
}

// The first install is held mid-download by the server pause, so the gate refuses the second.
// After release the first one finishes and launches once.
TEST_F(UpdateInstall, OneInstallAtATime) {
  const std::string body(200 * 1024, 'q');
  offer("Setup.exe", sha256_of(body, tmp_ / "scratch"));
  UpdateServer::File file;
  file.body = body;
  file.pause_after = 32 * 1024;
  serve("Setup.exe", file);

  Result<void> first;
  std::thread t([&] { first = install_update(env_); });
  ASSERT_TRUE(srv_.wait_paused());
  EXPECT_EQ(install_error(), "Đang tải bản cập nhật, hãy chờ lần trước xong.");
  srv_.release();
  t.join();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(launches().size(), 1u);
}

// exit_after_update sleeps 600 ms on the given clock and then calls the exit function with 0. At
// 599 ms it must still be asleep.
TEST(ExitAfterUpdate, ExitsWithZero600msLaterOnTheClock) {
  FakeClock clock;
  std::atomic<int> code{-1};
  std::thread t([&] { exit_after_update(clock, [&](int c) { code = c; }); });
  ASSERT_TRUE(clock.wait_for_sleepers(1, test::kWaitLimit));
  clock.advance(599ms);
  EXPECT_EQ(clock.sleepers(), 1);
  EXPECT_EQ(code, -1);
  clock.advance(1ms);
  t.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(clock.sleeps(), std::vector<Clock::Duration>{600ms});
}

}  // namespace
}  // namespace brimvale
