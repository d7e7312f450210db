// The upload's NAS branch in one process: targets, name clashes, links,
// skipping, replacing, a missing folder, a file that changes while it is read,
// and the summary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/jobs/upload_job.hpp"
#include "core/jobs/upload_list.hpp"
#include "core/lib/settings.hpp"
#include "core/task/job_context.hpp"
#include "platform/runtime/clock.hpp"
#include "tests/support/as_nobody.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_files.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;

using test::slurp;

// Builds a list entry directly without a listing; the size defaults to 1 and the time to 0.
LocalFile item(std::string path, std::string rel, std::uint64_t size = 1) {
  return LocalFile{std::move(path), std::move(rel), size, 0};
}

class UploadNas : public ::testing::Test {
 protected:
  UploadNas() : jobs_(1, clock_) {
    clock_.set_auto_advance(true);
    fs::create_directories(nas());
  }
  fs::path nas() const { return dir_ / "nas"; }
  std::shared_ptr<Task> task() { return new_task(jobs_, "up", "t", "NAS", 4, false); }
  std::shared_ptr<JobContext> ctx(bool skip_dup = false) {
    Settings cfg;
    cfg.skip_dup = skip_dup;
    // Settings carry only the skip choice; the second member of JobContext is left null.
    return std::make_shared<JobContext>(JobContext{cfg, nullptr});
  }
  Result<std::string> send(const std::shared_ptr<Task>& t, const std::vector<std::string>& paths,
                           bool skip_dup = false, bool keep_tree = true) {
    auto files = list_upload_files(paths, keep_tree);
    // A listing error is passed on unchanged, so no copy starts.
    if (!files) return fail(files.error());
    return upload_items(std::move(*files), ctx(skip_dup), t, DestNas{nas().string()});
  }

  FakeClock clock_;
  TaskList jobs_;
  test::TempDir dir_;
};

TEST(UploadSummary, Texts) {
  // 1536 bytes is shown as 1.5 KB (1536 / 1024). A nonzero skip count adds a note, and the last
  // argument changes its wording.
  EXPECT_EQ(upload_summary(12, 1536, 0, false), "Xong: 12 tệp (1.5 KB)");
  EXPECT_EQ(upload_summary(0, 0, 3, false), "Xong: 0 tệp (0 B) · bỏ qua 3 tệp đã có");
  EXPECT_EQ(upload_summary(2, 512, 1, true), "Xong: 2 tệp (512 B) · bỏ qua 1 tệp không phải ảnh/video hoặc đã gửi");
}

TEST(UploadNasTargets, ClashesOnACaseBlindNasGetANumberBeforeTheExtension) {
  std::vector<std::pair<std::string, std::string>> renamed;
  const auto t = nas_targets("/n", {item("/a/x/1.jpg", "Ảnh/1.jpg"), item("/a/y/1.JPG", "Ảnh/1.JPG"),
                                    item("/a/z/1.jpg", "Ảnh/1.jpg"), item("/b/README", "README"),
                                    item("/c/README", "readme"), item("/d/.bashrc", ".bashrc"),
                                    item("/e/.bashrc", ".bashrc")},
                             &renamed);
  // Clashes are found without regard to case. The number goes before the extension, keeping each
  // item's own case (1 (2).JPG), or at the end when there is no extension or the name starts with
  // a dot (.bashrc (2)).
  EXPECT_EQ(t, (std::vector<fs::path>{"/n/Ảnh/1.jpg", "/n/Ảnh/1 (2).JPG", "/n/Ảnh/1 (3).jpg", "/n/README",
                                      "/n/readme (2)", "/n/.bashrc", "/n/.bashrc (2)"}));
  // Four entries: the second and third 1.jpg, readme and the second .bashrc.
  EXPECT_EQ(renamed.size(), 4u);
  EXPECT_EQ(renamed[0], (std::pair<std::string, std::string>{"Ảnh/1.JPG", "Ảnh/1 (2).JPG"}));
  // A name shown lossily is written with the source's own bytes.
  EXPECT_EQ(nas_targets("/n", {item("/s/d\xff/f\xfe.txt", "d\xEF\xBF\xBD/f\xEF\xBF\xBD.txt")}, nullptr)[0],
            fs::path("/n/d\xff/f\xfe.txt"));
}

TEST_F(UploadNas, CopiesATreeAndCountsIt) {
  dir_.write("src/Ảnh/a.jpg", "aaa");
  dir_.write("src/Ảnh/2024/b.jpg", "bb");
  dir_.write("src/Ảnh/Thumbs.db", "junk");
  auto t = task();
  auto r = send(t, {(dir_ / "src/Ảnh").string()});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  // Thumbs.db is left out, so 2 files of 3 + 2 bytes are copied.
  EXPECT_EQ(*r, "Xong: 2 tệp (5 B)");
  EXPECT_EQ(slurp(nas() / "Ảnh/a.jpg"), "aaa");
  EXPECT_EQ(slurp(nas() / "Ảnh/2024/b.jpg"), "bb");
  EXPECT_FALSE(fs::exists(nas() / "Ảnh/Thumbs.db"));
  EXPECT_EQ(t->total.load(), 5u);
  EXPECT_EQ(t->files.load(), 2u);
  EXPECT_EQ(task_stage(*t), "Đang sao chép 2 tệp vào NAS…");
  struct stat copied {};
  struct stat source {};
  ASSERT_EQ(::stat((nas() / "Ảnh/2024/b.jpg").c_str(), &copied), 0);
  ASSERT_EQ(::stat((dir_ / "src/Ảnh/2024/b.jpg").c_str(), &source), 0);
  EXPECT_EQ(copied.st_mtim.tv_sec, source.st_mtim.tv_sec);  // whole seconds, as the listing has them

  // Again with skip_dup: both are there with their sizes.
  auto again = task();
  auto r2 = send(again, {(dir_ / "src/Ảnh").string()}, true);
  ASSERT_TRUE(r2.has_value());
  // Both targets exist with matching sizes, so nothing is copied; the byte figure still shows the
  // 5 B of the listed files.
  EXPECT_EQ(*r2, "Xong: 0 tệp (5 B) · bỏ qua 2 tệp đã có");
  // Without it an existing target is replaced.
  dir_.write("src/Ảnh/a.jpg", "AAA");
  ASSERT_TRUE(send(task(), {(dir_ / "src/Ảnh").string()}).has_value());
  EXPECT_EQ(slurp(nas() / "Ảnh/a.jpg"), "AAA");
}

TEST_F(UploadNas, FlattenedClashesAreKeptApartWithOneLogLine) {
  dir_.write("src/p/x/1.jpg", "first");
  dir_.write("src/p/y/1.jpg", "second");
  auto t = task();
  auto r = send(t, {(dir_ / "src/p").string()}, false, false);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(t->ok.load(), 2u);
  // Either source may take the numbered name, so the contents are compared as a set.
  std::set<std::string> got = {slurp(nas() / "p/1.jpg"), slurp(nas() / "p/1 (2).jpg")};
  EXPECT_EQ(got, (std::set<std::string>{"first", "second"}));
  const auto log = task_log(*t);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.ends_with("Trùng tên p/1.jpg: lưu thành p/1 (2).jpg"); }),
            1);
}

TEST_F(UploadNas, NeverWritesThroughALinkBelowTheTarget) {
  dir_.write("src/Ảnh/a.jpg", "a");
  dir_.write("src/Ảnh/b.jpg", "b");
  fs::create_directories(dir_ / "elsewhere");
  // The target folder Ảnh is a link to elsewhere, so every file below it must fail rather than
  // land outside the NAS.
  fs::create_directory_symlink(dir_ / "elsewhere", nas() / "Ảnh");
  auto t = task();
  auto r = send(t, {(dir_ / "src/Ảnh").string()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(t->err.load(), 2u);
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  const auto fails = task_fails(*t);
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_NE(fails[0].find("là liên kết"), std::string::npos) << fails[0];
}

TEST_F(UploadNas, ALinkAtTheTargetOrItsPartFileIsNeitherWrittenThroughNorReplaced) {
  dir_.write("src/Ảnh/a.jpg", "new");
  const fs::path outside = dir_.write("outside.txt", "keep me");
  fs::create_directories(nas() / "Ảnh");
  for (const char* at : {"Ảnh/a.jpg", "Ảnh/a.jpg.part"}) {
    SCOPED_TRACE(at);
    // A link at either the final name or its part file makes the item fail. The link is removed
    // after each pass so the next case starts clean.
    fs::create_symlink(outside, nas() / at);
    auto t = task();
    auto r = send(t, {(dir_ / "src/Ảnh").string()});
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(t->ok.load(), 0u);
    EXPECT_EQ(t->err.load(), 1u);
    EXPECT_EQ(task_fails(*t), (std::vector<std::string>{"Ảnh/a.jpg: Không ghi được " + (nas() / "Ảnh/a.jpg").string() +
                                                         ": " + (nas() / at).string() + " là liên kết"}));
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(nas() / at));
    fs::remove(nas() / at);
    // The failed attempt left no part file behind.
    EXPECT_TRUE(fs::is_empty(nas() / "Ảnh"));  // no part file left either
  }
}

TEST_F(UploadNas, AMissingOrFileNasFolderFailsBeforeAnyStage) {
  dir_.write("src/a.txt", "a");
  dir_.write("file-not-folder", "x");
  for (const fs::path& bad : {dir_ / "no-such-nas", dir_ / "file-not-folder"}) {
    auto t = task();
    auto files = list_upload_files({(dir_ / "src/a.txt").string()}, true);
    auto r = upload_items(std::move(*files), ctx(), t, DestNas{bad.string()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Không mở được thư mục NAS " + bad.string() +
                                    " — kiểm tra NAS đã gắn vào máy (Finder › Đi › Kết nối máy chủ / Windows: Map "
                                    "network drive).");
    // The folder check comes before the task reaches any stage, so the stage text stays the queued
    // one.
    EXPECT_EQ(task_stage(*t), "Đang xếp hàng");
  }
}

TEST_F(UploadNas, AFileThatChangesWhileItIsReadLeavesNothingUnderItsName) {
  // /proc files say 0 bytes and then give more: the copy meets another size
  // than the one it began with.
  auto t = task();
  // Listed with size 0, but reading yields more, so the copy sees a size different from the one it
  // began with.
  std::vector<LocalFile> items = {item("/proc/self/stat", "stat", 0)};
  auto r = upload_items(std::move(items), ctx(), t, DestNas{nas().string()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(t->ok.load(), 0u);
  // Neither the target nor its part file remains after the mismatch.
  EXPECT_FALSE(fs::exists(nas() / "stat"));
  EXPECT_FALSE(fs::exists(nas() / "stat.part"));
  EXPECT_EQ(task_fails(*t), (std::vector<std::string>{"stat: Tệp /proc/self/stat thay đổi trong lúc sao chép"}));
}

// A name the NAS takes is copied as it is, however close to the limit; its
// part file takes the short hidden form when "<name>.part" would not fit.
TEST_F(UploadNas, AnUnreadableFolderIsOneFailedItemAndTheRestIsSent) {
  dir_.write("src/Ảnh/locked/secret.jpg", "s");
  dir_.write("src/Ảnh/a.jpg", "aaa");
  // The source, the temp root and the NAS folder are opened to all, so the unprivileged user can
  // read and write everything except the locked folder.
  const auto open = fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all;
  fs::permissions(dir_.path(), open);
  fs::permissions(dir_ / "src", open);
  fs::permissions(nas(), open);
  fs::permissions(dir_ / "src/Ảnh/locked", fs::perms::none);
  const int code = test::as_nobody([&] {
    auto t = task();
    UpReq rq{.paths = {(dir_ / "src/Ảnh").string()}, .dest = DestNas{nas().string()}};
    // run_upload_job lists and copies in one call. The unreadable folder becomes one failed item
    // while the summary counts only the one copied file.
    auto r = run_upload_job(rq, ctx(), t);
    if (!r || *r != "Xong: 1 tệp (3 B)") return 1;
    if (t->ok.load() != 1 || t->err.load() != 1) return 2;
    const std::vector<std::string> fails = task_fails(*t);
    if (fails.size() != 1 || fails[0] != "Ảnh/locked: Không đọc được " + (dir_ / "src/Ảnh/locked").string() +
                                              ": Không có quyền — Permission denied (os error 13)") {
      return 3;
    }
    return slurp(nas() / "Ảnh/a.jpg") == "aaa" ? 0 : 4;
  });
  // Restores access so TempDir can delete the tree.
  fs::permissions(dir_ / "src/Ảnh/locked", fs::perms::owner_all);
  if (code == -1) GTEST_SKIP() << "cannot switch to an unprivileged user";
  EXPECT_EQ(code, 0);
}

TEST_F(UploadNas, NamesUpTo255BytesCopy) {
  std::vector<std::string> names;
  // Names of 250, 251, 254 and 255 bytes. From 251 bytes up, adding ".part" would pass the
  // 255-byte limit (251 + 5 = 256).
  for (std::size_t len : {250u, 251u, 254u, 255u}) names.push_back(std::string(len - 4, 'n') + ".txt");
  std::string viet;
  while (viet.size() + 3 <= 251) viet += "ệ";
  names.push_back(viet + ".txt");  // 3-byte characters, 255 bytes or just under
  for (const std::string& n : names) dir_.write("src/d/" + n, n.substr(0, 10));
  auto t = task();
  auto r = send(t, {(dir_ / "src/d").string()});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(t->err.load(), 0u) << task_fails(*t).front();
  EXPECT_EQ(t->ok.load(), names.size());
  for (const std::string& n : names) EXPECT_EQ(slurp(nas() / "d" / n), n.substr(0, 10)) << n.size();
  // The folder holds exactly the copied names, so no part file of any form was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(nas() / "d"), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(names.size()));
}

}  // namespace
}  // namespace brimvale
