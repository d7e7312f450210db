/*
 * Tests for download_drive_file, which fetches one Drive item into a local target through a part
 * file and adds the fetched bytes to a task's done counter. Each test puts files in a fake Google
 * server or scripts its faults, calls the download through the fixture's client and task, then
 * checks the target, the part file, the counter and the raw requests the fake logged. The first
 * test covers download_part_name by itself. The others cover plain and exported files, a full
 * disk, final and retryable errors, cancellation and ids that must not change the request path.
 */
#include "core/jobs/drive_download.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/fakes/google_server.hpp"
#include "tests/support/wait.hpp"
#include "tests/core/google/client_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tmpfs.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::DriveFile;
using fakes::Fault;

// The Word type that the export request at 101 carries URL-encoded.
constexpr const char* kWordType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// A name with no extension gets a dot before "part", so "README" gives "README..part". A leading
// dot is not an extension, so ".config" gives ".config..part" as well.
TEST(DownloadPartName, AddsPartAfterTheExtensionAndADotWithoutOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf", "report.pdf.part"},
      {"archive.tar.gz", "archive.tar.gz.part"},
      {"README", "README..part"},
      {".config", ".config..part"},
  };
  for (const auto& [name, part] : cases) EXPECT_EQ(download_part_name(name), part) << name;
}

class DriveDownload : public test::GoogleClientFixture {
 protected:
  void SetUp() override {
    fake.put_file(DriveFile{.id = "F1",
                                   .meta = {{"name", "report.pdf"}, {"mimeType", "application/pdf"},
                                            {"modifiedTime", "2023-05-01T10:20:30.123Z"}},
                                   .content = std::string(300000, 'r')});
    fake.put_file(DriveFile{.id = "DOC1",
                                   .meta = {{"name", "Báo cáo"}, {"mimeType", "application/vnd.google-apps.document"}},
                                   .content = "exported word bytes"});
    fake.put_file(DriveFile{.id = "FORM1",
                                   .meta = {{"name", "Khảo sát"}, {"mimeType", "application/vnd.google-apps.form"}}});
    fake.put_file(DriveFile{.id = "E0", .meta = {{"name", "empty.txt"}, {"mimeType", "text/plain"}}});
  }
  // Builds the Item the download is given from the fake's stored metadata, with an empty string
  // for any missing key. The size is passed in separately, standing for the size Drive would list,
  // because the checks on a short body compare against it.
  Item item(const std::string& id, std::uint64_t size = 0) {
    auto f = fake.file(id);
    Item it;
    it.id = id;
    it.name = f->meta.value("name", "");
    it.mimeType = f->meta.value("mimeType", "");
    it.modifiedTime = f->meta.value("modifiedTime", "");
    it.size = size;
    return it;
  }
  // Every test downloads through the fixture's client and its single task, so the task's done and
  // cancel state carry across calls in one test.
  Result<void> get(const Item& it, const fs::path& target) {
    return download_drive_file(client, *task_, it, target);
  }

  test::TempDir dir_;
  TaskList jobs_{1};
  std::shared_ptr<Task> task_ = new_task(jobs_, "down", "t", "d", 4, false);
};

// The counter starts at 1000 so the test can show the bytes are added to it: 1000 + 300000 gives
// 301000.
TEST_F(DriveDownload, WritesTheContentWithTheDriveTimeAndCountsIt) {
  task_->done = 1000;
  const fs::path target = dir_ / "o" / "sub" / "report.pdf";
  ASSERT_TRUE(get(item("F1", 300000), target));
  EXPECT_EQ(fs::file_size(target), 300000u);
  EXPECT_EQ(task_->done.load(), 301000u);
  EXPECT_FALSE(fs::exists(dir_ / "o" / "sub" / "report.pdf.part"));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1682936430);  // 2023-05-01 10:20:30 UTC, fraction dropped
  EXPECT_EQ(raw_targets("GET"), std::vector<std::string>{"/drive/v3/files/F1?alt=media&supportsAllDrives=true"});
}

// A 64 KiB tmpfs cannot hold the 300000-byte file, so the write fails partway through. The test
// runs only when the mount succeeds.
TEST_F(DriveDownload, AFullDiskNamesTheTargetAndTheCauseAndLeavesNoPart) {
  test::TmpfsMount disk(dir_ / "disk", "size=64k");
  BRIMVALE_REQUIRE_ENV(disk.mounted(), disk.why_not());
  const fs::path target = disk.path() / "report.pdf";
  auto r = get(item("F1", 300000), target);
  ASSERT_FALSE(r);
  // The message names the final target, not the part file, and gives the OS cause with its errno.
  EXPECT_EQ(r.error().text(),
            "Không ghi được " + target.string() + ": Ổ đĩa đã hết chỗ trống — No space left on device (os error 28)");
  // An empty folder shows that the partly written part file was removed.
  EXPECT_TRUE(fs::is_empty(disk.path()));
}

// A Google document has no content of its own, so it goes to the export endpoint rather than
// alt=media. The caller already supplies the ".docx" name.
TEST_F(DriveDownload, ExportsAGoogleDocumentAsWord) {
  const fs::path target = dir_ / "Báo cáo.docx";
  ASSERT_TRUE(get(item("DOC1"), target));
  EXPECT_EQ(dir_.read("Báo cáo.docx"), "exported word bytes");
  EXPECT_EQ(raw_targets("GET"),
            std::vector<std::string>{"/drive/v3/files/DOC1/export?mimeType=application%2Fvnd.openxmlformats-"
                                     "officedocument.wordprocessingml.document"});
  // Exactly one export request shows the download made no second try.
  auto logged = fake.requests("GET", "*/export");
  ASSERT_EQ(logged.size(), 1u);
  (void)kWordType;
}

// Each case must fail as final: the done counter stays at 7, the parent folders exist, and neither
// the target nor a part file is left.
TEST_F(DriveDownload, ErrorRepliesAreFinalAndLeaveNoPartFile) {
  struct Case {
    const char* what;
    std::function<void()> script;
    std::string id;
    std::string text;
  };
  const std::string not_found =
      "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).";
  // "GONE" is not in the fake, so it gets a 404. FORM1 exists but has no binary content, so the
  // 403 text from Google is passed through. The 503 case fails all six attempts named by the fail
  // count, so retries run out.
  std::vector<Case> cases = {
      {"404", [] {}, "GONE", not_found},
      {"a form has no content",
       [] {},
       "FORM1",
       "Google báo lỗi 403: Only files with binary content can be downloaded. Use Export with Docs Editors files."},
      {"503 on all six attempts", [&] { fake.fail("GET", "/drive/v3/files/F1", Fault::reply(503), 6); }, "F1",
       "Google báo lỗi 503: Backend Error"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.script();
    // The fake holds no entry for "GONE", so its Item is built by hand instead of through item().
    Item it = c.id == "GONE" ? Item{.id = "GONE", .name = "gone.bin"} : item(c.id, 0);
    // Each case writes under its own folder, named by its label, so a leftover from one case
    // cannot hide a fault in another.
    const fs::path target = dir_ / c.what / "x" / "file.bin";
    task_->done = 7;
    auto r = get(it, target);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_fatal());
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(task_->done.load(), 7u);
    EXPECT_TRUE(fs::is_directory(dir_ / c.what / "x"));  // the folders are made first
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir_ / c.what / "x" / "file.bin.part"));
  }
}

// The body is cut after 100000 bytes on the first request only, since the second call below
// succeeds.
TEST_F(DriveDownload, ABodyCutShortTakesItsBytesBackAndTheNextAttemptStartsOver) {
  fake.fail("GET", "/drive/v3/files/F1", Fault::cut(100000));
  const fs::path target = dir_ / "report.pdf";
  dir_.write("report.pdf", "earlier file");
  task_->done = 5;
  auto r = get(item("F1", 300000), target);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_fatal());
  EXPECT_TRUE(r.error().text().starts_with("Rớt mạng khi tải report.pdf: ")) << r.error().text();
  // The bytes counted before the cut are taken back, so the counter returns to 5.
  EXPECT_EQ(task_->done.load(), 5u);
  EXPECT_EQ(dir_.read("report.pdf"), "earlier file");  // untouched until complete
  EXPECT_FALSE(fs::exists(dir_ / "report.pdf.part"));

  ASSERT_TRUE(get(item("F1", 300000), target));
  EXPECT_EQ(fs::file_size(target), 300000u);
  // 300005 is 5 + 300000, so the retry counted the whole file again. It started from zero rather
  // than resuming after the cut.
  EXPECT_EQ(task_->done.load(), 300005u);
}

// E0 has no content. Expecting 120 bytes and getting 0 counts as a network drop that can be
// retried. Expecting 0 and getting 0 is a valid empty file.
TEST_F(DriveDownload, AReplyWithoutTheBytesDriveListedIsRetryableAndAnEmptyFileIsFine) {
  auto r = get(item("E0", 120), dir_ / "e1.txt");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_fatal());
  EXPECT_TRUE(r.error().text().starts_with("Rớt mạng khi tải empty.txt: ")) << r.error().text();
  EXPECT_FALSE(fs::exists(dir_ / "e1.txt"));

  ASSERT_TRUE(get(item("E0", 0), dir_ / "e2.txt"));
  EXPECT_EQ(fs::file_size(dir_ / "e2.txt"), 0u);
  EXPECT_EQ(task_->done.load(), 0u);
}

TEST_F(DriveDownload, CancellingDuringTheBodyDeletesThePartFileAndTakesBackTheBytes) {
  // A body that keeps coming until the test is over.
  auto over = std::make_shared<std::atomic<bool>>(false);
  // The route declares a 100 MiB body and streams it as 16384-byte pieces every 5 ms, so it is
  // still running when the cancel arrives.
  fake.route("GET", "/drive/v3/files/SLOW", [over](fakes::FakeGoogle::Call& c) {
    c.res.set_content_provider(100 << 20, "application/octet-stream",
                               [over](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 if (*over) return false;
                                 std::this_thread::sleep_for(5ms);
                                 const std::string piece(16384, 's');
                                 return sink.write(piece.data(), piece.size());
                               });
  });
  task_->done = 11;
  std::thread canceller([&] {
    // Cancels only after more than three pieces are counted, that is done > 11 + 49152, so the
    // cancel lands in the middle of the body.
    test::wait_for([&] { return task_->done.load() > 11 + 3 * 16384; });
    task_->cancel.cancel();
  });
  auto r = get(Item{.id = "SLOW", .name = "slow.bin"}, dir_ / "slow.bin");
  canceller.join();
  *over = true;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  // Every byte counted before the cancel is taken back, leaving the counter at its starting 11.
  EXPECT_EQ(task_->done.load(), 11u);
  EXPECT_FALSE(fs::exists(dir_ / "slow.bin..part"));
  EXPECT_FALSE(fs::exists(dir_ / "slow.bin.part"));
  EXPECT_FALSE(fs::exists(dir_ / "slow.bin"));
}

// An empty id fails as final before any request reaches the fake.
TEST_F(DriveDownload, AnItemWithoutAnIdSendsNothing) {
  auto r = get(Item{.id = "", .name = "x"}, dir_ / "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_fatal());
  EXPECT_TRUE(raw_targets().empty());
}

// Ids holding a slash, a query or encoded dots fail as final. Any request that was still sent must
// keep the id as one path segment.
TEST_F(DriveDownload, HostileIdsStayOnePathSegment) {
  for (const char* id : {"../../x", "a/b", "x?alt=json", "%2e%2e"}) {
    auto r = get(Item{.id = id, .name = "h"}, dir_ / "h.bin");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is_fatal()) << id;
  }
  for (const std::string& t : raw_targets()) {
    EXPECT_TRUE(t.starts_with("/drive/v3/files/")) << t;
    // "/drive/v3/files/" is 16 characters long, so searching from index 16 finds any slash the id
    // added after the prefix.
    EXPECT_EQ(t.find('/', 16), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace brimvale
