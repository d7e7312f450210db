// start_upload end to end through brimvale-headless: a NAS upload of a tree,
// packing into parts on a NAS, a cancel inside the archiver, the requests the
// command refuses before any task exists, and task_share's refusals.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/pack/find_rar.hpp"
#include "tests/e2e/driver_rung.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test drives its own headless process through DriverRung, and the environment given here is
// passed to start before any call is made.
struct Upload : DriverRung {
  explicit Upload(DriverEnv env = {}) { start({.env = std::move(env)}); }

  // The task's row once it has ended, after a bound that leaves room for
  // packing 25 MiB under the sanitizers on two loaded cores.
  json wait_end(std::uint64_t id) { return DriverRung::wait_end(id, std::chrono::seconds(150)); }
};

// Compares two trees recursively with the system diff, skipping the names the upload is expected
// to leave out: junk files, partial files and the symlink named link. It returns the shell's
// status, so 0 means the trees match.
int diff_r(const fs::path& a, const fs::path& b) {
  const std::string cmd = "diff -r -x Thumbs.db -x '._*' -x '*.part' -x .DS_Store -x link '" + a.string() + "' '" +
                          b.string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str());
}

TEST(UploadE2E, ANasUploadOfATreeArrivesWhole) {
  Upload s;
  const fs::path src = s.dir / "src/Ảnh";
  // Only a.jpg, 2024/tết/b.jpg and cũ.txt should arrive. The last text is 13 bytes in UTF-8, so
  // the total is 70000 + 2 + 13 = 70015 bytes, which is 68.4 KB at 1024 bytes per KB, the figure
  // in the result below.
  s.dir.write("src/Ảnh/a.jpg", std::string(70000, 'a'));
  s.dir.write("src/Ảnh/2024/tết/b.jpg", "bb");
  s.dir.write("src/Ảnh/Thumbs.db", "junk");
  s.dir.write("src/Ảnh/._a.jpg", "junk");
  s.dir.write("src/Ảnh/half.mp4.part", "junk");
  const auto old = s.dir.write("src/Ảnh/cũ.txt", "trước 1970");
  // Leaves the access time alone and sets the modification time 400 days before 1970, so the
  // upload has to take a file with a negative timestamp.
  const timespec t[2] = {{0, UTIME_OMIT}, {-86400 * 400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), t, 0), 0);
  s.dir.write("outside/secret.txt", "never copied");
  // A folder link inside the source that leads outside it; secret.txt must never reach the NAS.
  fs::create_directory_symlink(s.dir / "outside", src / "link");
  const fs::path nas = s.dir / "nas";
  fs::create_directories(nas);

  json r = s.call("start_upload", {{"rq", {{"paths", {src.string()}}, {"dest", {{"t", "nas"}, {"path", nas.string()}}}}},
                                   {"kind", "up"},
                                   {"threads", 8}});
  // A started task answers with its unsigned id in ok, and the run itself is checked through the
  // row that wait_end returns.
  ASSERT_TRUE(r.contains("ok") && r["ok"].is_number_unsigned()) << r.dump();
  json row = s.wait_end(r["ok"]);
  ASSERT_EQ(row["st"], "done") << row.dump();
  EXPECT_EQ(row["result"], "Xong: 3 tệp (68.4 KB)");
  EXPECT_EQ(row["title"], "Ảnh");
  EXPECT_EQ(row["dest"], "NAS › " + nas.string());
  // diff_r hides the excluded names on both sides, so the checks after it confirm that the link,
  // the junk and any .part files are absent from the NAS.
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
  // b.jpg from 2024/tết lands next to a.jpg, and no subfolder is made.
  EXPECT_TRUE(fs::exists(flat / "Ảnh/b.jpg"));
  EXPECT_TRUE(fs::exists(flat / "Ảnh/a.jpg"));
  EXPECT_FALSE(fs::exists(flat / "Ảnh/2024"));
}

// The call fails with `err` exactly, or with a text that begins with it when
// it ends with ": " (an argument error, whose reason is the reader's).
void expect_refused(Upload& s, const std::string& cmd, const json& args, const std::string& err) {
  const json r = s.call(cmd, args);
  ASSERT_TRUE(r.contains("err")) << args.dump() << " -> " << r.dump();
  const std::string got = r["err"];
  if (err.ends_with(": ")) {
    EXPECT_TRUE(got.starts_with(err)) << args.dump() << " -> " << got;
  } else {
    EXPECT_EQ(got, err) << args.dump();
  }
}

TEST(UploadE2E, RequestsRefusedBeforeAnyTask) {
  Upload s;
  const json nas = {{"t", "nas"}, {"path", s.dir.path().string()}};
  const json photos = {{"t", "photos"}, {"k", "a1"}};
  const std::string rq_error = "Tham số `rq` của lệnh `start_upload` không hợp lệ: ";
  // Where Photos would also refuse packing, the empty-list message still wins. Photos refuses a
  // packed upload. Wrong element types, a missing paths, a null share, an unknown destination
  // type, an array rq of the wrong length, a missing kind and a negative thread count are each
  // refused as argument errors.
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
  for (const auto& c : cases) expect_refused(s, "start_upload", c.args, c.err);
  // Checked only where no rar can be found, since on a machine with rar the same request would
  // start a task.
  if (!find_rar("")) {
    const json r = s.call("start_upload", {{"rq", {{"paths", {"/x"}}, {"dest", nas}, {"pack", {{"fmt", "rar"}, {"level", 5}}}}},
                                           {"kind", "zipup"}});
    EXPECT_EQ(r.value("err", ""), "Chưa tìm thấy WinRAR / rar trên máy. Hãy cài WinRAR (hoặc chỉ đường dẫn trong Cài "
                                  "đặt) hay chọn ZIP / 7z.");
  }
  // No refused call may have left a task behind.
  EXPECT_EQ(s.call("tasks")["ok"], json::array());

  // The array form is accepted; a chosen path that is gone fails the task.
  json r = s.call("start_upload", {{"rq", json::array({json::array({(s.dir / "gone").string(), "/b"}), nas})},
                                   {"kind", "up"}, {"threads", nullptr}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  json row = s.wait_end(r["ok"]);
  EXPECT_EQ(row["st"], "failed");
  // The title names the first chosen item and counts the rest, here one more, "/b".
  EXPECT_EQ(row["title"], "gone và 1 mục khác");
  EXPECT_EQ(row["result"], "Không đọc được " + (s.dir / "gone").string());
}

// Files of a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  // A missing folder reads as empty, so a removed job folder compares equal to an empty list.
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Wraps cmd in a subshell so the redirection silences every command in it, and returns the shell's
// status.
int run_quiet(const std::string& cmd) { return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()); }

TEST(UploadPackE2E, TenMebibytePartsOnANasCatBackIntoAnArchive) {
  Upload s;
  // 25 MiB of bytes from a linear congruential generator, taking the top byte of each state. Such
  // data barely compresses, so even level 1 leaves an archive over 20 MiB, which splits at 10 MiB
  // into exactly three parts.
  std::string big(25 << 20, '\0');
  unsigned x = 12345;
  for (char& c : big) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  s.dir.write("src/Gói/big.bin", big);
  s.dir.write("src/Gói/ghi chú.txt", "Xin chào");
  const fs::path temp = s.dir / "temp";
  // A temp folder of the test's own lets each pass check that the job folder under temp/brimvale
  // is removed.
  ASSERT_TRUE(s.call("cfg_set", {{"cfg", {{"temp_dir", temp.string()}}}}).contains("ok"));
  for (const char* format : {"zip", "7z"}) {
    SCOPED_TRACE(format);
    const fs::path nas = s.dir / (std::string("nas-") + format);
    fs::create_directories(nas);
    const json r = s.call(
        "start_upload",
        {{"rq", {{"paths", {(s.dir / "src/Gói").string()}},
                 {"dest", {{"t", "nas"}, {"path", nas.string()}}},
                 {"pack", {{"fmt", format}, {"level", 1}, {"split_mb", 10}}}}},
         {"kind", "zipup"}});
    ASSERT_TRUE(r.contains("ok")) << r.dump();
    const json row = s.wait_end(r["ok"]);
    ASSERT_EQ(row["st"], "done") << row.dump();
    const std::string archive = std::string("Gói.") + format;
    // Parts are named archive.001 upward, and the first two are exactly 10 MiB.
    EXPECT_EQ(names_in(nas), (std::vector<std::string>{archive + ".001", archive + ".002", archive + ".003"}));
    EXPECT_EQ(fs::file_size(nas / (archive + ".001")), 10u << 20);
    EXPECT_EQ(fs::file_size(nas / (archive + ".002")), 10u << 20);
    EXPECT_TRUE(std::string(row["result"]).starts_with("Xong: 3 tệp (")) << row.dump();

    const fs::path joined = s.dir / ("joined." + std::string(format));
    const std::string n = "'" + nas.string() + "'", j = "'" + joined.string() + "'";
    // The shell sorts the glob, so .001, .002 and .003 are joined in order.
    ASSERT_EQ(std::system(("cat " + n + "/*.00? > " + j).c_str()), 0);
    EXPECT_EQ(run_quiet("bsdtar -tf " + j), 0);
    // Tests the joined archive with 7zz where it is installed, else with 7z.
    EXPECT_EQ(run_quiet("(command -v 7zz >/dev/null && 7zz t " + j + ") || 7z t " + j), 0);
    const fs::path out = s.dir / (std::string("out-") + format);
    ASSERT_EQ(run_quiet("mkdir -p '" + out.string() + "' && bsdtar -xf " + j + " -C '" + out.string() + "'"), 0);
    // The extracted big.bin must equal the generated data byte for byte.
    EXPECT_TRUE(s.dir.read(fs::relative(out / "Gói/big.bin", s.dir.path()).string()) == big);
    EXPECT_EQ(names_in(temp / "brimvale"), std::vector<std::string>{});  // the job's folder is gone
  }
}

TEST(UploadPackE2E, ACancelInsideTheArchiverEndsCancelledWithTheFolderGone) {
  TempDir aside;
  const fs::path pid_file = aside / "rar.pid";
  // pid_file is watched below: its appearance marks the archiver as started, and the cancel is
  // sent only after that.
  Upload s({{"FAKE_RAR_MODE", "hang"}, {"FAKE_RAR_PID", pid_file.string()}, {"FAKE_RAR_LOG", std::nullopt}});
  const fs::path temp = s.dir / "temp";
  // rar_path points the packer at the fake archiver in the source tree.
  const std::string rar = std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes/rar/rar";
  ASSERT_TRUE(s.call("cfg_set", {{"cfg", {{"temp_dir", temp.string()}, {"rar_path", rar}}}}).contains("ok"));
  s.dir.write("src/a.txt", "a");
  const fs::path nas = s.dir / "nas";
  fs::create_directories(nas);
  const json r = s.call("start_upload", {{"rq", {{"paths", {(s.dir / "src/a.txt").string()}},
                                                 {"dest", {{"t", "nas"}, {"path", nas.string()}}},
                                                 {"pack", {{"fmt", "rar"}, {"level", 5}}}}},
                                         {"kind", "zipup"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  ASSERT_TRUE(wait_for([&] { return fs::exists(pid_file); }));
  // While the archiver runs, exactly one job folder exists under temp/brimvale.
  ASSERT_EQ(names_in(temp / "brimvale").size(), 1u);
  ASSERT_TRUE(s.call("task_cancel", {{"id", r["ok"]}}).contains("ok"));
  const json row = s.wait_end(r["ok"]);
  EXPECT_EQ(row["st"], "cancelled");
  EXPECT_EQ(row["stage"], "Đã huỷ");
  // Cancelling removes the job folder and leaves nothing on the NAS.
  EXPECT_EQ(names_in(temp / "brimvale"), std::vector<std::string>{});
  EXPECT_EQ(names_in(nas), std::vector<std::string>{});
}

TEST(TaskShareE2E, RefusesUnknownTasksTasksThatMadeNothingAndBadArguments) {
  Upload s;
  s.dir.write("src/a.txt", "a");
  const fs::path nas = s.dir / "nas";
  fs::create_directories(nas);
  // A NAS upload asked to share: it shares nothing and makes no Drive item.
  const json r = s.call("start_upload", {{"rq", {{"paths", {(s.dir / "src/a.txt").string()}},
                                                 {"dest", {{"t", "nas"}, {"path", nas.string()}}},
                                                 {"share", "writer"}}},
                                         {"kind", "up"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const json row = s.wait_end(r["ok"]);
  EXPECT_EQ(row["result"], "Xong: 1 tệp (1 B)");
  // shared stays empty when nothing was shared.
  EXPECT_EQ(row["shared"], "");

  const std::uint64_t id = r["ok"];
  // {} is filled with the argument's name, and fmt::runtime is needed because this format string
  // is not a compile-time constant.
  const std::string arg = "Tham số `{}` của lệnh `task_share` không hợp lệ: ";
  // 999 names no task, and the finished NAS task exists but made no Drive item. The other cases
  // lack or mistype role or id, including a negative id.
  const struct {
    json args;
    std::string err;  // exact, or a prefix when it ends with ": "
  } cases[] = {
      {{{"id", 999}, {"role", "reader"}}, "Không tìm thấy tác vụ"},
      {{{"id", id}, {"role", "reader"}}, "Tác vụ này chưa tạo mục nào trên Google Drive"},
      {{{"id", id}}, fmt::format(fmt::runtime(arg), "role")},
      {{{"id", id}, {"role", 1}}, fmt::format(fmt::runtime(arg), "role")},
      {{{"role", "reader"}}, fmt::format(fmt::runtime(arg), "id")},
      {{{"id", -1}, {"role", "reader"}}, fmt::format(fmt::runtime(arg), "id")},
  };
  for (const auto& c : cases) expect_refused(s, "task_share", c.args, c.err);
}

}  // namespace
}  // namespace brimvale::test
