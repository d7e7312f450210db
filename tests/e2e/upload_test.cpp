// start_upload end to end through brimvale-headless: a NAS upload of a tree,
// and the requests the command refuses before any task exists.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/jobs/upload_job.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/temp_dir.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Upload {
  TempDir dir;
  std::unique_ptr<Driver> driver;
  Upload() {
    driver = std::make_unique<Driver>(
        headless_path(), std::map<std::string, std::optional<std::string>>{
                             {"XDG_DATA_HOME", (dir / "data").string()},
                             {"BRIMVALE_SERVER", std::nullopt},
                             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brimvale-test-bus"},
                         });
  }
  json call(const std::string& cmd, const json& args = json::object()) { return driver->call(cmd, args); }

  // The task's row once it has ended (bounded wait on its state).
  json wait_end(std::uint64_t id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const json rows = call("tasks")["ok"];
      for (const json& row : rows) {
        if (row["id"] == id && (row["st"] == "done" || row["st"] == "failed" || row["st"] == "cancelled")) return row;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return json();
  }
};

int diff_r(const fs::path& a, const fs::path& b) {
  const std::string cmd = "diff -r -x Thumbs.db -x '._*' -x '*.part' -x .DS_Store -x link '" + a.string() + "' '" +
                          b.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(UploadE2E, ANasUploadOfATreeArrivesWhole) {
  Upload s;
  const fs::path src = s.dir / "src/Ảnh";
  s.dir.write("src/Ảnh/a.jpg", std::string(70000, 'a'));
  s.dir.write("src/Ảnh/2024/tết/b.jpg", "bb");
  s.dir.write("src/Ảnh/Thumbs.db", "junk");
  s.dir.write("src/Ảnh/._a.jpg", "junk");
  s.dir.write("src/Ảnh/half.mp4.part", "junk");
  const auto old = s.dir.write("src/Ảnh/cũ.txt", "trước 1970");
  const timespec t[2] = {{0, UTIME_OMIT}, {-86400 * 400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), t, 0), 0);
  s.dir.write("outside/secret.txt", "never copied");
  fs::create_directory_symlink(s.dir / "outside", src / "link");
  const fs::path nas = s.dir / "nas";
  fs::create_directories(nas);

  json r = s.call("start_upload", {{"rq", {{"paths", {src.string()}}, {"dest", {{"t", "nas"}, {"path", nas.string()}}}}},
                                   {"kind", "up"},
                                   {"threads", 8}});
  ASSERT_TRUE(r.contains("ok") && r["ok"].is_number_unsigned()) << r.dump();
  json row = s.wait_end(r["ok"]);
  ASSERT_EQ(row["st"], "done") << row.dump();
  EXPECT_EQ(row["result"], "Xong: 3 tệp (68.4 KB)");
  EXPECT_EQ(row["title"], "Ảnh");
  EXPECT_EQ(row["dest"], "NAS › " + nas.string());
  EXPECT_EQ(diff_r(src, nas / "Ảnh"), 0);
  EXPECT_FALSE(fs::exists(nas / "Ảnh/link"));
  EXPECT_FALSE(fs::exists(nas / "Ảnh/Thumbs.db"));
  for (const auto& e : fs::recursive_directory_iterator(nas)) EXPECT_FALSE(e.path().string().ends_with(".part"));

  // keep_tree off: every file straight below the chosen folder's name.
  ASSERT_TRUE(s.call("cfg_set", {{"cfg", {{"keep_tree", false}}}}).contains("ok"));
  const fs::path flat = s.dir / "flat";
  fs::create_directories(flat);
  r = s.call("start_upload", {{"rq", {{"paths", {src.string()}}, {"dest", {{"t", "nas"}, {"path", flat.string()}}}}},
                              {"kind", "up"}});
  row = s.wait_end(r["ok"]);
  ASSERT_EQ(row["st"], "done") << row.dump();
  EXPECT_TRUE(fs::exists(flat / "Ảnh/b.jpg"));
  EXPECT_TRUE(fs::exists(flat / "Ảnh/a.jpg"));
  EXPECT_FALSE(fs::exists(flat / "Ảnh/2024"));
}

TEST(UploadE2E, RequestsRefusedBeforeAnyTask) {
  Upload s;
  const json nas = {{"t", "nas"}, {"path", s.dir.path().string()}};
  const json photos = {{"t", "photos"}, {"k", "a1"}};
  const std::string rq_error = "Tham số `rq` của lệnh `start_upload` không hợp lệ: ";
  const struct {
    json args;
    std::string err;  // exact, or a prefix when it ends with ": "
  } cases[] = {
      {{{"rq", {{"paths", json::array()}, {"dest", nas}}}, {"kind", "up"}}, "Hãy chọn tệp hoặc thư mục cần tải lên"},
      {{{"rq", {{"paths", json::array()}, {"dest", photos}, {"pack", {{"fmt", "zip"}, {"level", 5}}}}}, {"kind", "up"}},
       "Hãy chọn tệp hoặc thư mục cần tải lên"},
      {{{"rq", {{"paths", {"/x"}}, {"dest", photos}, {"pack", {{"fmt", "zip"}, {"level", 5}, {"raw", true}}}}},
        {"kind", "zipup"}},
       "Google Photos chỉ nhận ảnh và video, không nhận tệp nén. Hãy tắt nén hoặc chọn Drive / NAS."},
      {{{"rq", {{"paths", {"/x"}}, {"dest", nas}, {"pack", {{"fmt", "zip"}, {"level", 5}}}}}, {"kind", "zipup"}},
       std::string(kPackUnavailable)},
      {{{"rq", {{"paths", {"/x"}}, {"dest", {{"t", "drive"}, {"k", "a1"}, {"id", ""}}}, {"share", "reader"}}},
        {"kind", "up"}},
       std::string(kShareUnavailable)},
      {{{"rq", {{"paths", {1}}, {"dest", nas}}}, {"kind", "up"}}, rq_error},
      {{{"rq", {{"dest", nas}}}, {"kind", "up"}}, rq_error},
      {{{"rq", {{"paths", {"/x"}}, {"dest", nas}, {"share", nullptr}}}, {"kind", "up"}}, rq_error},
      {{{"rq", {{"paths", {"/x"}}, {"dest", {{"t", "ftp"}}}}}, {"kind", "up"}}, rq_error},
      {{{"rq", json::array({json::array({"/x"})})}, {"kind", "up"}}, rq_error},
      {{{"rq", json::array({json::array({"/x"}), nas, nullptr, "", 5})}, {"kind", "up"}}, rq_error},
      {{{"rq", {{"paths", {"/x"}}, {"dest", nas}}}}, "Tham số `kind` của lệnh `start_upload` không hợp lệ: "},
      {{{"rq", {{"paths", {"/x"}}, {"dest", nas}}}, {"kind", "up"}, {"threads", -1}},
       "Tham số `threads` của lệnh `start_upload` không hợp lệ: "},
  };
  for (const auto& c : cases) {
    json r = s.call("start_upload", c.args);
    ASSERT_TRUE(r.contains("err")) << c.args.dump() << " -> " << r.dump();
    const std::string err = r["err"];
    if (c.err.ends_with(": ")) {
      EXPECT_TRUE(err.starts_with(c.err)) << c.args.dump() << " -> " << err;
    } else {
      EXPECT_EQ(err, c.err) << c.args.dump();
    }
  }
  EXPECT_EQ(s.call("tasks")["ok"], json::array());

  // The array form is accepted; a chosen path that is gone fails the task.
  json r = s.call("start_upload", {{"rq", json::array({json::array({(s.dir / "gone").string(), "/b"}), nas})},
                                   {"kind", "up"}, {"threads", nullptr}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  json row = s.wait_end(r["ok"]);
  EXPECT_EQ(row["st"], "failed");
  EXPECT_EQ(row["title"], "gone và 1 mục khác");
  EXPECT_EQ(row["result"], "Không đọc được " + (s.dir / "gone").string());
}

}  // namespace
}  // namespace brimvale::test
