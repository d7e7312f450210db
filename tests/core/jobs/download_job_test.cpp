// The download job against the fake Drive: expansion, names, the three modes.
#include "core/jobs/download_job.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <thread>
#include <regex>
#include <set>

#include <fmt/format.h>

#include "core/jobs/download_bundle.hpp"
#include "core/lib/names.hpp"
#include "tests/core/pack/pack_fixture.hpp"
#include "tests/fakes/google_server.hpp"
#include "tests/core/google/client_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tree_files.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/sizes.hpp"

namespace brimvale {
namespace {

namespace fs = std::filesystem;
using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;
using test::files_below;
using test::slurp;

using fakes::kFolder;
// MIME type of a Google Docs document; items of this type are exported rather than fetched byte
// for byte, and arrive locally as a .docx, as the first test shows.
constexpr const char* kDoc = "application/vnd.google-apps.document";
using test::kMiB;

// Python snippet run against an archive path: testzip() prints None when every entry's CRC checks
// out, then prints the sorted (name, uncompressed size) pairs, so one string comparison checks
// both integrity and contents.
constexpr const char* kZipNames = R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip(), sorted((i.filename, i.file_size) for i in z.infolist()))
)";


// Fixture with a seeded fake Drive, a temporary output folder, settings whose temp_dir sits inside
// the temporary folder, and one task per run. Tests that run the job twice replace task_ first, so
// counters and logs start from zero.
class DownloadJob : public test::GoogleClientFixture {
 protected:
  // The tree seeded here: D1 holds a.txt, folder b with c.jpg, two distinct files both named
  // x.pdf, a form and the empty folder D3. DOC1, BIG, EXACT and SMALL have no parents and are
  // picked directly.
  void SetUp() override {
    cfg_.temp_dir = (dir_ / "tmp").string();
    auto put = [&](std::string id, Json meta, std::string content = {}) {
      fake.put_file(DriveFile{.id = std::move(id), .meta = std::move(meta), .content = std::move(content)});
    };
    put("D1", {{"name", "Ảnh"}, {"mimeType", kFolder}});
    // The only seeded file with a modifiedTime; its fractional .123 seconds must not reach the
    // local mtime, which the first test checks to the whole second.
    put("A1", {{"name", "a.txt"}, {"parents", {"D1"}}, {"modifiedTime", "2023-05-01T10:20:30.123Z"}}, "aaa");
    put("D2", {{"name", "b"}, {"mimeType", kFolder}, {"parents", {"D1"}}});
    put("C1", {{"name", "c.jpg"}, {"parents", {"D2"}}}, "ccccc");
    put("X1", {{"name", "x.pdf"}, {"parents", {"D1"}}}, "first x");
    put("X2", {{"name", "x.pdf"}, {"parents", {"D1"}}}, "second x");
    // A form is a Google type that cannot be downloaded, so expansion logs a skip for it rather
    // than failing the job.
    put("FORM1", {{"name", "Khảo sát"}, {"mimeType", "application/vnd.google-apps.form"}, {"parents", {"D1"}}});
    put("D3", {{"name", "Trống"}, {"mimeType", kFolder}, {"parents", {"D1"}}});
    // Its content is the bytes the fake returns for the export, 10 bytes, which is the figure the
    // ZIP listings expect for Báo cáo.docx.
    put("DOC1", {{"name", "Báo cáo"}, {"mimeType", kDoc}}, "word bytes");
    // BIG and EXACT carry no content string, only an x-generated-size next to size. EXACT is
    // exactly 1 MiB, so with small_mb = 1 it shows which side of the threshold an equal size falls
    // on.
    put("BIG", {{"name", "big.bin"}, {"x-generated-size", 2 * kMiB}, {"size", std::to_string(2 * kMiB)}});
    put("EXACT", {{"name", "exact.bin"}, {"x-generated-size", kMiB}, {"size", std::to_string(kMiB)}});
    put("SMALL", {{"name", "small.txt"}}, std::string(1000, 's'));
  }

  // Runs the job with this fixture's client, settings and task. An empty out defaults to the
  // fixture's output folder, and an empty k defaults to "acc1", so tests set only what they vary.
  Result<std::string> run(DlReq rq) {
    if (rq.out.empty()) rq.out = out_.string();
    if (rq.k.empty()) rq.k = "acc1";
    return run_download_job(rq, client, cfg_, task_);
  }
  std::vector<std::string> log() const { return task_log(*task_); }
  // Matches the end of a log line after a space, so whatever the log puts before the message is
  // ignored; the exact message must still match in full.
  bool logged(const std::string& text) const {
    const auto l = log();
    return std::any_of(l.begin(), l.end(), [&](const std::string& line) { return line.ends_with(" " + text); });
  }
  // Shells out to python3 with both the script and the archive path quoted; only stdout is
  // returned, so a failing script shows up as a mismatched string.
  std::string zip_names(const fs::path& archive) const {
    return pack_test::run("python3 -c " + pack_test::quote(kZipNames) + " " + pack_test::quote(archive.string())).out;
  }

  test::TempDir dir_;
  // Not created here: several tests check that the job itself makes it, or refuse to let it.
  fs::path out_ = dir_ / "out";
  Settings cfg_;
  TaskList jobs_{1, clock};
  // The 4 is the task's thread count, the same position archive_at later varies, so downloads in
  // these tests run on four workers.
  std::shared_ptr<Task> task_ = new_task(jobs_, "down", "t", "d", 4, false);
};

TEST_F(DownloadJob, WholeFilesOfASeededTreeWithExportsSkipsAndSameNamedChildren) {
  // Mode "none" writes every file as itself under the output folder, a picked folder becoming a
  // local folder of its own name.
  auto r = run(DlReq{.items = {{"D1", "Ảnh", kFolder}, {"DOC1", "Báo cáo", kDoc}}, .mode = "none"});
  ASSERT_TRUE(r) << r.error().text();
  // The expected set has no Khảo sát (skipped form) and no Trống, because files_below lists files
  // only and the empty folder holds none. The second x.pdf gets a " (2)" before the extension.
  EXPECT_EQ(files_below(out_), (std::set<std::string>{"Ảnh/a.txt", "Ảnh/b/c.jpg", "Ảnh/x.pdf", "Ảnh/x (2).pdf",
                                                       "Báo cáo.docx"}));
  // Compared as a set because which x.pdf gets the plain name is not fixed; each must keep its own
  // bytes.
  std::set<std::string> xs = {slurp(out_ / "Ảnh" / "x.pdf"),
                              slurp(out_ / "Ảnh" / "x (2).pdf")};
  EXPECT_EQ(xs, (std::set<std::string>{"first x", "second x"}));
  EXPECT_EQ(slurp(out_ / "Báo cáo.docx"), "word bytes");
  struct stat st{};
  ASSERT_EQ(::stat((out_ / "Ảnh" / "a.txt").c_str(), &st), 0);
  // 1682936430 is 2023-05-01T10:20:30Z in whole seconds: the Drive modifiedTime becomes the local
  // mtime with its fraction dropped.
  EXPECT_EQ(st.st_mtim.tv_sec, 1682936430);

  // Five files reach disk: a.txt, c.jpg, both x.pdf and the export. The form is excluded from
  // every count.
  EXPECT_EQ(task_->files.load(), 5u);
  // The total is 3 (a.txt) + 5 (c.jpg) + 7 ("first x") + 8 ("second x") = 23. The export adds
  // nothing because its size is unknown before it is fetched.
  EXPECT_EQ(task_->total.load(), 3u + 5 + 7 + 8);  // the export counts 0
  EXPECT_EQ(task_->ok.load(), 5u);
  // 33 B is the 23 counted bytes plus the export's 10 actual bytes, so the summary reports what
  // was written, not the planned total.
  EXPECT_EQ(*r, fmt::format("Xong: 5 tệp (33 B) → {}", out_.string()));
  EXPECT_TRUE(logged("Đang đọc danh sách tệp trên Drive…"));
  EXPECT_TRUE(logged("Bỏ qua Ảnh/Khảo sát (loại tệp Google không tải về được)"));
  const auto l = log();
  // The rename notice must appear exactly once, proving the clash is resolved a single time rather
  // than per attempt or per worker.
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& s) { return s.find("Trùng tên Ảnh/x.pdf: lưu thành Ảnh/x (2).pdf") != std::string::npos; }), 1);
  // No per-folder progress line is logged for this tree; only the single Drive-listing line from
  // the check above appears.
  EXPECT_FALSE(std::any_of(l.begin(), l.end(), [](const std::string& s) { return s.find("Đang đọc thư mục") != std::string::npos; }));
  EXPECT_TRUE(task_fails(*task_).empty());

  // A second run finds everything in place: files with a size are skipped.
  task_ = new_task(jobs_, "down", "t", "d", 4, false);
  // Same folder, new task: the four files under Ảnh already exist with sizes, so each is skipped.
  ASSERT_TRUE(run(DlReq{.items = {{"D1", "Ảnh", kFolder}}, .mode = "none"}));
  EXPECT_EQ(task_->skip.load(), 4u);
  EXPECT_EQ(task_->ok.load(), 0u);
  // Skipped files still count their bytes as done: 3 + 5 + 7 + 8 = 23, so progress reaches the
  // total without any download.
  EXPECT_EQ(task_->done.load(), 23u);
}

TEST_F(DownloadJob, SelectionsThatGiveNoFileOrCannotBeReadEndTheJob) {
  // An empty folder and a non-downloadable form expand to zero files, which ends the job with an
  // error instead of a zero-file success.
  auto empty = run(DlReq{.items = {{"D3", "Trống", kFolder}, {"FORM1", "Khảo sát", ""}}, .mode = "none"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "Không có tệp nào để tải.");
  // The output folder is created before the emptiness is known, and it stays.
  EXPECT_TRUE(fs::is_directory(out_));
  EXPECT_EQ(task_->files.load(), 0u);

  // An id the fake does not hold gives the not-found error, covering both a deleted file and one
  // without access.
  auto gone = run(DlReq{.items = {{"GONE", "gone", ""}}, .mode = "none"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");

  // A pick with an empty id is rejected by name before any request is made.
  auto no_id = run(DlReq{.items = {{"", "x", "text/plain"}}, .mode = "none"});
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().text(), "Mục \"x\" không có mã tệp trên Drive.");
}

TEST_F(DownloadJob, TheOutputFolderMustBeAnAbsoluteFolderThatCanBeMade) {
  const fs::path cwd = fs::current_path();
  // A relative output path is refused, and the check below shows nothing was created under the
  // process's working directory.
  auto relative = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}}, .out = "rel/dir", .mode = "none"});
  ASSERT_FALSE(relative);
  EXPECT_FALSE(fs::exists(cwd / "rel"));

  const fs::path file = dir_.write("afile", "x");
  // An output path naming an existing regular file fails at folder creation. Only the message
  // prefix is checked, since the system's own reason follows the colon.
  auto onto_file = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}}, .out = file.string(), .mode = "none"});
  ASSERT_FALSE(onto_file);
  EXPECT_TRUE(onto_file.error().text().starts_with("Không tạo được thư mục " + file.string() + ": "))
      << onto_file.error().text();

  // Blanks around a good folder are trimmed for the path.
  auto padded = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}}, .out = "  " + out_.string() + " ", .mode = "none"});
  // Leading and trailing blanks were trimmed, so the file lands in the real output folder.
  ASSERT_TRUE(padded) << padded.error().text();
  EXPECT_TRUE(fs::exists(out_ / "small.txt"));
}

TEST_F(DownloadJob, ZipSmallModeRoutesByTheThresholdAndExportsAlwaysGoIn) {
  // Mode "small" with small_mb = 1: small.txt (1000 B) and the export go into Gói.zip. EXACT (1
  // MiB, equal to the threshold) and BIG (2 MiB) are written beside the archive.
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"EXACT", "exact.bin", "application/octet-stream"},
                               {"BIG", "big.bin", "application/octet-stream"}, {"DOC1", "Báo cáo", kDoc}},
                     .mode = "small", .fmt = "zip", .small_mb = 1, .name = "Gói"});
  ASSERT_TRUE(r) << r.error().text();
  // The archive takes the request's name plus the format's extension.
  EXPECT_EQ(files_below(out_), (std::set<std::string>{"Gói.zip", "exact.bin", "big.bin"}));
  // The export goes into the archive although its size is unknown, as the docx entry of 10 bytes
  // shows. Entries sit at the archive root because both were picked directly.
  EXPECT_EQ(zip_names(out_ / "Gói.zip"), "None [('Báo cáo.docx', 10), ('small.txt', 1000)]\n");
  EXPECT_EQ(fs::file_size(out_ / "big.bin"), 2 * kMiB);
  EXPECT_EQ(task_->ok.load(), 4u);
  const auto size = human_size(fs::file_size(out_ / "Gói.zip"));
  // The summary gives all four files with the byte total, then the two bundled files with the
  // archive's own on-disk size.
  EXPECT_EQ(*r, fmt::format("Xong: 4 tệp ({}) · 2 tệp gom vào Gói.zip ({}) → {}", human_size(task_->done.load()), size,
                            out_.string()));
  // Nothing is left in the configured temp folder once the archive is published.
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
}

// Mode "all" puts every file in the archive, so files of at least 1 MiB travel through temporary
// files first and are removed once added.
TEST_F(DownloadJob, ZipAllModePassesLargeFilesThroughTheTemporaryFolder) {
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"EXACT", "exact.bin", "application/octet-stream"},
                               {"BIG", "big.bin", "application/octet-stream"}},
                     .mode = "all", .small_mb = 1});
  ASSERT_TRUE(r) << r.error().text();
  // Two picks and no name: "Brimvale-" and the local time (%Y%m%d-%H%M).
  const auto made = files_below(out_);
  ASSERT_EQ(made.size(), 1u);
  const std::string archive = *made.begin();
  // With no name the archive gets a generated one; only its shape is checked, since the minute it
  // is made varies.
  EXPECT_TRUE(std::regex_match(archive, std::regex(R"(Brimvale-\d{8}-\d{4}\.zip)"))) << archive;
  EXPECT_EQ(zip_names(out_ / archive),
            fmt::format("None [('big.bin', {}), ('exact.bin', {}), ('small.txt', 1000)]\n", 2 * kMiB, kMiB));
  // unzip -tq exits 0 only if every entry tests good, a second reader beside Python's.
  EXPECT_EQ(pack_test::run("unzip -tq " + pack_test::quote((out_ / archive).string())).code, 0);
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
  // The job's own scratch folder, named from the task id and the process id, is gone as well as
  // its contents.
  EXPECT_FALSE(fs::exists(dir_ / "tmp" / "brimvale" / fmt::format("d{}-{}", task_->id, ::getpid())));
}

TEST_F(DownloadJob, AnErrorReplyNeverBecomesAnArchiveEntry) {
  // The fake answers the next 10 requests for SMALL's URL with a 403 carrying Google's error body,
  // enough to outlast any retries the job makes.
  fake.fail("GET", "/drive/v3/files/SMALL", Fault::reply(403, fakes::google_error_body(403, "Nope", "forbidden")), 10);
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"DOC1", "Báo cáo", kDoc}},
                     .mode = "small", .name = "G"});
  ASSERT_TRUE(r) << r.error().text();
  // Only the export is in the archive: the 403 body was not stored as small.txt.
  EXPECT_EQ(zip_names(out_ / "G.zip"), "None [('Báo cáo.docx', 10)]\n");
  // The failure is recorded under the file's name with Google's status and message; the job still
  // succeeds because one file made it.
  EXPECT_EQ(task_fails(*task_), std::vector<std::string>{"small.txt: Google báo lỗi 403: Nope"});
  EXPECT_EQ(task_->ok.load(), 1u);
}

TEST_F(DownloadJob, ARefusedArchiveStopsEveryHandOverAndEndsWithTheWritersError) {
  // The archive cannot be created: its part name is a link.
  fs::create_directories(out_);
  // A symlink at the archive's part name makes the writer refuse to create the archive.
  fs::create_symlink(dir_ / "elsewhere.zip", out_ / "G.zip.part");
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"BIG", "big.bin", "application/octet-stream"}},
                     .mode = "small", .small_mb = 1, .name = "G"});
  ASSERT_FALSE(r);
  // The job's error is the writer's own, naming the final archive and the linked part path.
  EXPECT_EQ(r.error().text(), "Không ghi được " + (out_ / "G.zip").string() + ": " + (out_ / "G.zip.part").string() +
                                  " là liên kết");
  // The link's target was never created, so nothing was written through the link.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.zip"));
  // small.txt was waiting to be handed to the stopped writer; it fails with the writer-stopped
  // message rather than with the link error.
  EXPECT_EQ(task_fails(*task_), std::vector<std::string>{"small.txt: Bộ ghi ZIP đã dừng"});
  // In "small" mode big.bin never goes through the archive, so it is written even though the
  // archive failed.
  EXPECT_EQ(fs::file_size(out_ / "big.bin"), 2 * kMiB);  // large files of "small" mode still land
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
}

TEST_F(DownloadJob, SevenZipDownloadsTheWholeListFirstThenPacksTheRest) {
  // With 7z every file is downloaded first, then the small ones are packed in one pass: BIG lands
  // beside the archive, and small.txt plus the four files of Ảnh go in.
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"BIG", "big.bin", "application/octet-stream"},
                               {"D1", "Ảnh", kFolder}},
                     .mode = "small", .fmt = "7z", .level = 12, .small_mb = 1, .name = "Gói"});
  ASSERT_TRUE(r) << r.error().text();
  // No Ảnh folder is left outside the archive: the folder's files were staged and packed, not
  // written to the output folder.
  EXPECT_EQ(files_below(out_), (std::set<std::string>{"Gói.7z", "big.bin"}));
  auto listing = pack_test::run(pack_test::seven_zip() + " l -slt " + pack_test::quote((out_ / "Gói.7z").string()));
  ASSERT_EQ(listing.code, 0) << listing.out;
  for (const char* name : {"Path = small.txt", "Path = Ảnh/a.txt", "Path = Ảnh/b/c.jpg", "Path = Ảnh/x.pdf",
                           "Path = Ảnh/x (2).pdf"}) {
    EXPECT_NE(listing.out.find(name), std::string::npos) << name << "\n" << listing.out;
  }
  // The requested level 12 appears in the method column of the 7z listing.
  EXPECT_NE(listing.out.find("LZMA2:12"), std::string::npos);  // level 12 packs, each dictionary sized to its file
  // Every byte counted once, as it came: packing the bundle adds none.
  EXPECT_EQ(task_->done.load(), 2 * kMiB + 1000 + 3 + 5 + 7 + 8);
  // Six files: small.txt, big.bin and the four under Ảnh. Their bytes (2 MiB + 1000 + 23) make up
  // done.
  EXPECT_EQ(*r, fmt::format("Xong: 6 tệp ({}) → {}", human_size(task_->done.load()), out_.string()));
  const auto l = log();
  // The stage line for packing five files is logged; b_first is only checked to exist, not for its
  // position.
  const auto b_first = std::find_if(l.begin(), l.end(), [](auto& s) { return s.find("Đang nén 5 tệp thành") != std::string::npos; });
  EXPECT_NE(b_first, l.end());
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
}

TEST_F(DownloadJob, SevenZipEntriesCarryTheDriveTimeOrNone) {
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"A1", "a.txt", "text/plain"}},
                     .mode = "all", .fmt = "7z", .level = 1, .name = "G"});
  ASSERT_TRUE(r) << r.error().text();
  // TZ=UTC makes 7z print times in UTC so the Drive time can be compared as written.
  auto listing = pack_test::run("TZ=UTC " + pack_test::seven_zip() + " l -slt " + pack_test::quote((out_ / "G.7z").string()));
  ASSERT_EQ(listing.code, 0) << listing.out;
  // Cuts one entry's block from the -slt listing, from its "Path = " line to the next blank line;
  // the trailing "\n" keeps a path from matching a longer one.
  auto entry = [&](const std::string& path) {
    const std::size_t at = listing.out.find("Path = " + path + "\n");
    EXPECT_NE(at, std::string::npos) << listing.out;
    return listing.out.substr(at, listing.out.find("\n\n", at) - at);
  };
  // The download's own moment is no time of the file.
  for (const std::string& e : {entry("small.txt"), entry("a.txt")}) {
    // Looking for "= 2" catches any time in the 2000s, so these assert no Created or Accessed time
    // at all.
    EXPECT_EQ(e.find("Created = 2"), std::string::npos) << e;
    EXPECT_EQ(e.find("Accessed = 2"), std::string::npos) << e;
  }
  // small.txt has no modifiedTime on Drive, so its entry carries no Modified time rather than the
  // download time.
  EXPECT_EQ(entry("small.txt").find("Modified = 2"), std::string::npos) << entry("small.txt");
  // a.txt's modifiedTime 2023-05-01T10:20:30.123Z shows to the second.
  EXPECT_NE(entry("a.txt").find("Modified = 2023-05-01 10:20:30"), std::string::npos) << entry("a.txt");
}

TEST_F(DownloadJob, ABundleCountsAsDoneOnlyWhatItsPublishedArchiveHolds) {
  // The archive cannot be made (its part name is a link): the small file
  // reached no archive, the large one its own file.
  fs::create_directories(out_);
  // Same link trick as for ZIP, at the 7z part name.
  fs::create_symlink(dir_ / "elsewhere.7z", out_ / "G.7z.part");
  auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"BIG", "big.bin", "application/octet-stream"}},
                     .mode = "small", .fmt = "7z", .small_mb = 1, .name = "G"});
  ASSERT_FALSE(r);
  EXPECT_EQ(fs::file_size(out_ / "big.bin"), 2 * kMiB);
  // Only big.bin counts as ok. small.txt was downloaded but reached no published archive.
  EXPECT_EQ(task_->ok.load(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.7z"));
}

// When every file is at or past the threshold, 7z mode writes each one directly and never starts
// packing.
TEST_F(DownloadJob, SevenZipWithEveryFileLargeMakesNoArchive) {
  auto r = run(DlReq{.items = {{"BIG", "big.bin", "application/octet-stream"}}, .mode = "small", .fmt = "7z", .small_mb = 1});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(files_below(out_), std::set<std::string>{"big.bin"});
  const auto l = log();
  EXPECT_FALSE(std::any_of(l.begin(), l.end(), [](auto& s) { return s.find("Đang nén") != std::string::npos; }));
}

TEST_F(DownloadJob, SevenZipCancelledWhilePackingLeavesTheEarlierArchiveAndNoTemporaryFiles) {
  // Incompressible bodies at level 9: packing them takes seconds, the cancel
  // lands within the first few reads.
  std::mt19937 gen(7);
  std::vector<DlPick> picks;
  // Four 4 MiB random files, each with a size in its metadata, all picked directly.
  for (int i = 0; i < 4; ++i) {
    std::string body(4 * kMiB, '\0');
    for (char& c : body) c = static_cast<char>(gen());
    const std::string id = fmt::format("R{}", i);
    fake.put_file(DriveFile{.id = id, .meta = {{"name", id + ".bin"}, {"size", std::to_string(body.size())}},
                                   .content = std::move(body)});
    picks.push_back({id, id + ".bin", "application/octet-stream"});
  }
  fs::create_directories(out_);
  // An archive of the same name already exists; a cancelled run must leave it as it is.
  std::ofstream(out_ / "Gói.7z") << "earlier";
  // Cancels only once the task's stage says packing of 4 files has begun, so the cancel hits the
  // packing step and not the downloads.
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_for([&] { return task_stage(*task_).starts_with("Đang nén 4 tệp"); }));
    task_->cancel.cancel();
  });
  // Mode "all" at level 9; the run returns only after cancellation, and the thread is joined
  // before any assertion.
  auto r = run(DlReq{.items = picks, .mode = "all", .fmt = "7z", .level = 9, .name = "Gói"});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  // Only the earlier archive is in the output folder: no part file or new archive is left.
  EXPECT_EQ(files_below(out_), std::set<std::string>{"Gói.7z"});
  EXPECT_EQ(slurp(out_ / "Gói.7z"), "earlier");
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
  EXPECT_EQ(task_->ok.load(), 0u);  // downloaded, but in no archive the user got
}

// Files named like another file's part file, and a file and a folder of one
// name: every file lands with its own bytes, none under another's name.
TEST_F(DownloadJob, NoFileTakesAnotherOnesPartNameOrFolder) {
  // Seeds one file or folder under a parent. Only files get a size in the metadata, which the
  // skip-by-size logic and the bundling thresholds use.
  auto put = [&](std::string id, std::string name, std::string parent, std::string content, bool folder = false) {
    Json meta = {{"name", name}, {"parents", {parent}}};
    if (folder) meta["mimeType"] = kFolder;
    else meta["size"] = std::to_string(content.size());
    fake.put_file(DriveFile{.id = std::move(id), .meta = std::move(meta), .content = std::move(content)});
  };
  put("F", "F", "root", "", true);
  put("P1", "a.pdf", "F", "pdf");
  // A real Drive file named like a.pdf's part file; the job must not treat it as a.pdf's leftover.
  put("P2", "a.pdf.part", "F", "not the pdf's part");
  put("R1", "README", "F", "readme");
  put("R2", "README..part", "F", "not the readme's part");
  // Folder "a" and file "a" (AF) share a parent, so one of them must take another name.
  put("A", "a", "F", "", true);
  put("B", "b.txt", "A", "inside a");
  put("AF", "a", "F", "the file a");
  auto r = run(DlReq{.items = {{"F", "F", kFolder}}, .mode = "none"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(task_->ok.load(), 6u);
  EXPECT_TRUE(task_fails(*task_).empty()) << task_fails(*task_).front();
  // A multiset of bytes: every expected body must appear exactly once whatever local names the
  // renames chose.
  std::multiset<std::string> bytes;
  for (const std::string& f : files_below(out_)) bytes.insert(slurp(out_ / f));
  EXPECT_EQ(bytes, (std::multiset<std::string>{"pdf", "not the pdf's part", "readme", "not the readme's part",
                                               "inside a", "the file a"}));
  // Six files on disk for six Drive files: nothing overwrote anything.
  EXPECT_EQ(files_below(out_).size(), 6u);
}

// A link planted at the part or the final name (the output folder may be a
// share others write to) is neither written through nor replaced.
TEST_F(DownloadJob, ALinkAtThePartOrTheFinalNameIsRefused) {
  // A file outside the output folder that the planted symlinks point at; it must keep its bytes.
  const fs::path outside = dir_.write("outside.txt", "keep me");
  // Runs twice, with the link at the part name and then at the final name, each time in a fresh
  // output folder and task.
  for (const char* at : {"small.txt.part", "small.txt"}) {
    SCOPED_TRACE(at);
    fs::remove_all(out_);
    fs::create_directories(out_);
    fs::create_symlink(outside, out_ / at);
    task_ = new_task(jobs_, "down", "t", "d", 4, false);
    auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}}, .mode = "none"});
    // The job succeeds, since a per-file failure does not end it, but the file is counted as
    // failed, not ok.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(task_->ok.load(), 0u);
    EXPECT_EQ(task_fails(*task_),
              std::vector<std::string>{"small.txt: Không ghi được " + (out_ / "small.txt").string() + ": " +
                                       (out_ / at).string() + " là liên kết"});
    EXPECT_EQ(slurp(outside), "keep me");
    EXPECT_TRUE(fs::is_symlink(out_ / at));
    // The link is the only entry left: no part file, no renamed copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
  }
}

// A Drive file named like the archive's part file, and links at the
// archive's part and final names, in both bundle formats.
TEST_F(DownloadJob, BundlesNeverTakeAnotherFilesNameNorWriteThroughALink) {
  // Drive files named exactly like the ZIP's and the 7z's part names, both 2 MiB so that small
  // mode writes them beside the archive.
  fake.put_file(DriveFile{.id = "ZP", .meta = {{"name", "G.zip.part"}, {"size", std::to_string(2 * kMiB)}},
                          .content = std::string(2 * kMiB, 'z')});
  fake.put_file(DriveFile{.id = "SP", .meta = {{"name", "G.7z.part"}, {"size", std::to_string(2 * kMiB)}},
                          .content = std::string(2 * kMiB, '7')});
  {
    auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"ZP", "G.zip.part", "application/octet-stream"}},
                       .mode = "small", .fmt = "zip", .small_mb = 1, .name = "G"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(zip_names(out_ / "G.zip"), "None [('small.txt', 1000)]\n");
    // The Drive file named G.zip.part is saved as "G.zip (2).part", leaving the plain part name to
    // the archive.
    EXPECT_EQ(files_below(out_), (std::set<std::string>{"G.zip", "G.zip (2).part"}));
    EXPECT_EQ(slurp(out_ / "G.zip (2).part"), std::string(2 * kMiB, 'z'));
  }
  {
    fs::remove_all(out_);
    task_ = new_task(jobs_, "down", "t", "d", 4, false);
    auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}, {"SP", "G.7z.part", "application/octet-stream"}},
                       .mode = "small", .fmt = "7z", .small_mb = 1, .name = "G"});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(files_below(out_), (std::set<std::string>{"G.7z", "G.7z (2).part"}));
    EXPECT_EQ(slurp(out_ / "G.7z (2).part"), std::string(2 * kMiB, '7'));
    // 7z's test command exits 0, so the archive was finished and not mixed with the other file's
    // bytes.
    EXPECT_EQ(pack_test::run(pack_test::seven_zip() + " t " + pack_test::quote((out_ / "G.7z").string())).code, 0);
  }
  // For each format a link sits at the part name and then at the final name; in "all" mode the
  // archive is the only output, so the job fails with the link error.
  const fs::path outside = dir_.write("outside.bin", "keep me");
  for (const char* fmt : {"zip", "7z"}) {
    for (const std::string& at : {std::string("G.") + fmt + ".part", std::string("G.") + fmt}) {
      SCOPED_TRACE(at);
      fs::remove_all(out_);
      fs::create_directories(out_);
      fs::create_symlink(outside, out_ / at);
      task_ = new_task(jobs_, "down", "t", "d", 4, false);
      auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}}, .mode = "all", .fmt = fmt, .name = "G"});
      // Unlike the plain-file case, the whole job fails here because the single archive could not
      // be written.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), "Không ghi được " + (out_ / (std::string("G.") + fmt)).string() + ": " +
                                      (out_ / at).string() + " là liên kết");
      EXPECT_EQ(slurp(outside), "keep me");
      EXPECT_TRUE(fs::is_symlink(out_ / at));
      EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
      EXPECT_TRUE(files_below(dir_ / "tmp").empty());
    }
  }
}

// The archive could not take its name: the text says what failed on which file.
TEST_F(DownloadJob, AFailedFinalRenameOfABundleNamesTheActionAndTheFile) {
  // A non-empty folder stands at the archive's final name, so the last rename onto it fails for
  // both formats.
  for (const char* fmt : {"zip", "7z"}) {
    SCOPED_TRACE(fmt);
    fs::remove_all(out_);
    const fs::path archive = out_ / (std::string("G.") + fmt);
    // The "inside" subfolder keeps the folder non-empty, so the rename cannot replace it.
    fs::create_directories(archive / "inside");
    task_ = new_task(jobs_, "down", "t", "d", 4, false);
    auto r = run(DlReq{.items = {{"SMALL", "small.txt", "text/plain"}}, .mode = "all", .fmt = fmt, .name = "G"});
    ASSERT_FALSE(r);
    // The message names the final archive path; only the prefix is checked since the system's
    // reason follows.
    EXPECT_TRUE(r.error().text().starts_with("Không ghi được " + archive.string() + ": ")) << r.error().text();
    EXPECT_TRUE(fs::is_directory(archive / "inside"));
    // The folder is the only entry left, so the part file was removed after the failed rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1);
  }
}

// Two files whose temporary names could meet: an id that reads like the
// fallback name of an id that cannot name a file (the picks are expanded
// last first: f1 is the job's file 0, x.y its file 1). Both replies are held
// half-way until both fetches are under way, so that two workers holding one
// temporary file would write into each other's bytes.
TEST_F(DownloadJob, ZipAllModeGivesEveryFileItsOwnTemporaryName) {
  // Both bodies are just over 1 MiB, at least small_mb = 1, so in "all" mode each goes through a
  // temporary file.
  const std::string first(kMiB + 100, 'a'), second(kMiB + 300, 'b');
  fake.put_file(DriveFile{.id = "f1", .meta = {{"name", "first.bin"}, {"size", std::to_string(first.size())}},
                          .content = first});
  fake.put_file(DriveFile{.id = "x.y", .meta = {{"name", "second.bin"}, {"size", std::to_string(second.size())}},
                          .content = second});
  // Each file's metadata read and its body (the metadata is shorter than the
  // pause and passes whole).
  fake.fail("GET", "/drive/v3/files/*", Fault{.pause_after = kMiB / 2}, 4);
  // Four requests on any files path pause after half a MiB: each file's metadata read (shorter, so
  // passing whole) and its body. The job runs on another thread because the bodies block until
  // released.
  auto job = std::async(std::launch::async, [&] {
    return run(DlReq{.items = {{"x.y", "second.bin", "application/octet-stream"},
                               {"f1", "first.bin", "application/octet-stream"}},
                     .mode = "all", .small_mb = 1, .name = "T"});
  });
  // Two paused means both bodies are half-sent at once; the delays end whether or not that
  // happened, so a failed wait cannot hang the job.
  const bool both_held = test::wait_for([&] { return fake.paused() == 2; });
  fake.end_delays();
  auto r = job.get();
  // Checked after job.get() so the job has finished before any assertion can return.
  ASSERT_TRUE(both_held) << "the two fetches were never under way at once";
  ASSERT_TRUE(r) << r.error().text();
  // Extracting into the output folder puts first.bin and second.bin there for byte comparison with
  // their sources.
  EXPECT_EQ(pack_test::run("cd " + pack_test::quote(out_.string()) + " && unzip -q T.zip").code, 0);
  EXPECT_EQ(slurp(out_ / "first.bin"), first);
  EXPECT_EQ(slurp(out_ / "second.bin"), second);
}

// Text that compresses well, and bytes that do not.
std::string prose(std::size_t n) {
  // Repeats one sentence until at least n bytes, then cuts to exactly n, possibly mid-character;
  // the bytes only need to compress well.
  std::string s;
  while (s.size() < n) s += "Dòng chữ lặp lại của gói tải về, nén được tốt. ";
  s.resize(n);
  return s;
}
// Deterministic for a given seed, so two fixtures built from the same seeds hold identical bytes.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// The local records of a ZIP (header, name, extra field, data) in file order.
std::vector<std::pair<std::string, std::string>> local_records(const std::string& zip) {
  // Little-endian 16- and 32-bit reads, as the ZIP format stores its numbers.
  auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(zip[at])) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8; };
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<std::pair<std::string, std::string>> out;
  // 0x04034b50 is the ZIP local file header signature. The walk stops at the first offset without
  // it, normally the central directory.
  for (std::size_t at = 0; at + 30 <= zip.size() && u32(at) == 0x04034b50;) {
    // Offsets in the 30-byte local header: 18 holds the compressed size, 26 the name length, 28
    // the extra length. The walk relies on the header holding the real compressed size.
    const std::size_t name = u16(at + 26), extra = u16(at + 28), packed = u32(at + 18);
    const std::size_t end = at + 30 + name + extra + packed;
    // Keyed by entry name, the value being the whole record from header through data, so records
    // compare byte for byte.
    out.emplace_back(zip.substr(at + 30, name), zip.substr(at, end - at));
    at = end;
  }
  return out;
}

// A folder of compressible, incompressible, already-compressed and empty
// files, some of them past the in-memory size (compressed by their workers
// into temporary files), packed at level 6.
TEST_F(DownloadJob, ZipBundleIsTheSameArchiveAtOneAndManyThreadsAndAsTheWriterMakesItAlone) {
  // Maps the plain file name to its bytes, for checking entries and for feeding the reference
  // writer.
  std::map<std::string, std::string> content;
  fake.put_file(DriveFile{.id = "P", .meta = {{"name", "Gói"}, {"mimeType", kFolder}}});
  auto put = [&](std::string id, std::string name, std::string bytes) {
    fake.put_file(DriveFile{.id = std::move(id),
                            .meta = {{"name", name}, {"parents", {"P"}}, {"size", std::to_string(bytes.size())},
                                     {"modifiedTime", "2024-03-04T05:06:07Z"}},
                            .content = bytes});
    content[name] = std::move(bytes);
  };
  for (int i = 0; i < 24; ++i) {
    // Sizes i × 7919 mod 300000. For i = 0 to 23 the product stays below 300000, giving 0, 7919, …
    // 182137; so t0.txt is empty too.
    const std::size_t n = static_cast<std::size_t>(i) * 7919 % 300000;
    put(fmt::format("T{}", i), fmt::format("t{}.txt", i), prose(n));
  }
  // Four incompressible .bin and four .jpg bodies; by the entry below, .jpg names are stored
  // rather than compressed.
  for (int i = 0; i < 4; ++i) {
    put(fmt::format("R{}", i), fmt::format("r{}.bin", i), noise(40000 + i, i));
    put(fmt::format("J{}", i), fmt::format("j{}.jpg", i), noise(30000 + i, 9 + i));
  }
  put("E0", "empty.txt", "");
  // Three bodies past kMemoryBodyCap, so their workers go through temporary files instead of
  // memory.
  put("L0", "large.txt", prose(kMemoryBodyCap + 12345));
  put("L1", "large.bin", noise(kMemoryBodyCap + 777, 21));
  put("L2", "large.jpg", noise(kMemoryBodyCap + 99, 22));  // stored: the writer copies the file

  // Runs the whole folder at level 6 with the given thread count on a fresh task, returns the
  // archive's bytes and removes it, so the next run publishes into an empty spot.
  auto archive_at = [&](std::uint64_t threads) {
    task_ = new_task(jobs_, "down", "t", "d", threads, false);
    auto r = run(DlReq{.items = {{"P", "Gói", kFolder}}, .mode = "all", .level = 6, .name = "G"});
    EXPECT_TRUE(r) << r.error().text();
    std::string bytes = slurp(out_ / "G.zip");
    fs::remove(out_ / "G.zip");
    return bytes;
  };
  const std::string one = archive_at(1);
  const std::string many = archive_at(16);
  const auto one_records = local_records(one);
  // One record per seeded file: 24 + 8 + 1 + 3 = 36.
  ASSERT_EQ(one_records.size(), content.size());

  // The writer alone, in the order the one-thread run added them,
  // compressing each itself on its one thread: the small bodies whole from
  // memory, the others streamed from their files.
  TaskList jobs(1);
  // A separate TaskList and task so the reference run touches none of the fixture's counters.
  auto task = new_task(jobs, "down", "t", "d", 1, false);
  // tx feeds messages to the writer, which reads rx on its own thread until tx is reset.
  auto [tx, rx] = make_bundle_channel();
  const fs::path reference = dir_ / "ref.zip";
  auto writer = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    return write_bundle_zip(std::move(rx), reference, *task, 6);
  });
  fs::create_directories(dir_ / "ref");
  for (const auto& [name, record] : one_records) {
    const std::string& bytes = content.at(name.substr(name.find('/') + 1));
    // 1709528767 is 2024-03-04T05:06:07Z, the modifiedTime seeded for every file here.
    BundleMessage m = BundleMemory{name, bytes, 1709528767};
    // Bodies past the in-memory size are written to a plain file and sent as a temp-file message,
    // as the job does, so the writer compresses them while streaming.
    if (bytes.size() > kMemoryBodyCap) {
      const fs::path plain = dir_ / "ref" / name.substr(name.find('/') + 1);
      std::ofstream(plain, std::ios::binary) << bytes;
      m = BundleTempFile{name, plain, 1709528767};
    }
    // Sent in the one-thread run's record order, so the reference must match that archive byte for
    // byte.
    ASSERT_EQ(tx.send(std::move(m), CancelToken()), ChannelStatus::ok);
  }
  // Resetting the sender closes the channel, which lets the writer finish and return.
  tx.reset();
  ASSERT_TRUE(writer.get());
  // The one-thread job's archive equals what the writer makes alone from the same entries in the
  // same order.
  EXPECT_TRUE(slurp(reference) == one);

  // Many threads add the same entries, byte for byte, in the order they arrive.
  auto as_map = [](const auto& records) { return std::map<std::string, std::string>(records.begin(), records.end()); };
  // Compared as maps: the many-thread archive may order entries differently, but each local record
  // is byte-identical.
  EXPECT_TRUE(as_map(local_records(many)) == as_map(one_records));
  const fs::path many_path = dir_ / "many.zip";
  std::ofstream(many_path, std::ios::binary) << many;
  EXPECT_EQ(pack_test::run("unzip -tq " + pack_test::quote(many_path.string())).code, 0);
  // Python's sorted listing starts with these two, as '/empty' and '/j' sort before '/l', '/r' and
  // '/t'.
  EXPECT_TRUE(zip_names(many_path).starts_with("None [('Gói/empty.txt', 0), ('Gói/j0.jpg', 30000), ")) << zip_names(many_path);
  EXPECT_NE(zip_names(many_path).find(fmt::format("('Gói/large.bin', {}), ('Gói/large.jpg', {}), ('Gói/large.txt', {})",
                                                  kMemoryBodyCap + 777, kMemoryBodyCap + 99, kMemoryBodyCap + 12345)),
            std::string::npos);
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
}

// Cancelled while the one file's worker compresses it: nothing reached the
// writer, so an earlier archive of that name stays, and no temporary file is
// left. Incompressible bytes at level 9 take the worker about a second; the
// cancel lands within its first reads.
TEST_F(DownloadJob, ZipBundleCancelledWhileAWorkerCompressesLeavesNoArchiveAndNoTemporaryFiles) {
  // 64 MiB of generated bytes at level 9 keeps the worker compressing long enough for the cancel
  // to land.
  const std::uint64_t size = 64 * kMiB;
  fake.put_file(DriveFile{.id = "BIGR", .meta = {{"name", "r.bin"}, {"x-generated-size", size},
                                                 {"size", std::to_string(size)}}});
  fs::create_directories(out_);
  std::ofstream(out_ / "G.zip") << "earlier";
  // True once a ".z" file appears anywhere under the temp folder, the name a worker's compressed
  // output gets; errors from a folder not yet made just end the scan.
  auto compressing = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_ / "tmp", ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->path().extension() == ".z") return true;
    }
    return false;
  };
  // Cancels as soon as compression has begun, before anything reaches the writer.
  std::thread canceller([&] {
    EXPECT_TRUE(test::wait_for(compressing));
    task_->cancel.cancel();
  });
  auto r = run(DlReq{.items = {{"BIGR", "r.bin", "application/octet-stream"}}, .mode = "all", .level = 9, .name = "G"});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_EQ(files_below(out_), std::set<std::string>{"G.zip"});
  EXPECT_EQ(slurp(out_ / "G.zip"), "earlier");
  EXPECT_TRUE(files_below(dir_ / "tmp").empty());
  EXPECT_EQ(task_->ok.load(), 0u);
  // done returns to 0 after it had counted the downloaded bytes.
  EXPECT_EQ(task_->done.load(), 0u);  // the attempt takes back what it counted
  EXPECT_TRUE(task_fails(*task_).empty());
}

// The body budget, driven one fetch at a time with nobody taking from the channel.
TEST_F(DownloadJob, BodiesPastTheInMemorySizeOrTheBudgetGoThroughFilesAndBodiesNotYetAddedKeepTheirShare) {
  // One byte past the in-memory size, so it can never be held in memory.
  fake.put_file(DriveFile{.id = "HUGE", .meta = {{"name", "huge.bin"}, {"x-generated-size", kMemoryBodyCap + 1},
                                                   {"size", std::to_string(kMemoryBodyCap + 1)}}});
  const fs::path temp = dir_ / "bt";
  fs::create_directories(temp);
  auto [tx, rx] = make_bundle_channel();
  // The budget holds kMemoryBodyCap bytes, the same as the most one body may hold.
  auto budget = std::make_shared<BundleBodyBudget>(kMemoryBodyCap);
  // The fetch function is driven directly with a 64 MiB threshold and no writer; messages are
  // taken from rx by hand, so nothing frees a share until a test drops a message.
  BundleCtx ctx{.tx = std::move(tx), .client = client, .out = out_, .temp = temp, .task = task_,
                .threshold = 64 * kMiB, .budget = budget};
  const DlFile exact{.item = {.id = "EXACT", .name = "exact.bin", .size = kMiB}, .rel = "exact.bin"};
  const DlFile doc{.item = {.id = "DOC1", .name = "Báo cáo", .mimeType = kDoc}, .rel = "Báo cáo.docx"};
  const DlFile huge{.item = {.id = "HUGE", .name = "huge.bin", .size = kMemoryBodyCap + 1}, .rel = "huge.bin"};
  // Runs one fetch with the given temp name, then takes the message it sent. The message is kept,
  // so its budget share stays held.
  auto fetch = [&](const DlFile& f, const std::string& temp_name) {
    fetch_for_bundle(f.rel, f, ctx, temp_name);
    // The fetch sends before returning, so this recv does not block.
    auto m = rx.recv(CancelToken());  // sent before the worker returned
    EXPECT_TRUE(m.has_value());
    return m ? std::move(*m) : BundleMessage();
  };
  // Follows the order of BundleMessage's alternatives, which index() reports: memory, packed, temp
  // file, packed file.
  enum Way { memory, packed, file, packed_file };
  auto way = [](const BundleMessage& m) { return static_cast<Way>(m.index()); };

  // Past the in-memory size: through a file, whatever the budget.
  BundleMessage h = fetch(huge, "h");
  // Past the in-memory size the body goes through a file even with the whole budget free, and the
  // budget is not touched.
  EXPECT_EQ(way(h), file);
  EXPECT_EQ(budget->left(), kMemoryBodyCap);

  // Bodies of 1 MiB fill the budget, the most one body may hold, while they
  // are held; one more, and an export, get no share and go through files.
  std::vector<BundleMessage> held;
  // kMemoryBodyCap / kMiB bodies of exactly 1 MiB each reserve their size, filling the budget
  // exactly.
  for (std::uint64_t i = 0; i < kMemoryBodyCap / kMiB; ++i) {
    held.push_back(fetch(exact, fmt::format("e{}", i)));
    EXPECT_EQ(way(held.back()), memory);
  }
  // Nothing is left: one more 1 MiB body, or an export that needs a full cap's share, must fall
  // back to a file.
  EXPECT_EQ(budget->left(), 0u);
  BundleMessage over = fetch(exact, "e3");
  EXPECT_EQ(way(over), file);
  BundleMessage d = fetch(doc, "d");
  ASSERT_EQ(way(d), file);
  // The fallback file holds the export's bytes.
  EXPECT_EQ(slurp(std::get<BundleTempFile>(d).path), "word bytes");

  // Once the writer is done with one, its share is back.
  held.pop_back();
  // Dropping a held message gives back its 1 MiB.
  EXPECT_EQ(budget->left(), kMiB);
  held.push_back(fetch(exact, "e4"));
  EXPECT_EQ(way(held.back()), memory);
  EXPECT_EQ(budget->left(), 0u);
  // An export, of unknown size, takes the most a body may hold, then keeps
  // what it got.
  held.clear();
  // With the budget empty again, an export of unknown size reserves a full cap and succeeds in
  // memory.
  BundleMessage d2 = fetch(doc, "d2");
  ASSERT_EQ(way(d2), memory);
  EXPECT_EQ(std::get<BundleMemory>(d2).data, "word bytes");
  // After the fetch the export keeps only the 10 bytes it got, returning the rest.
  EXPECT_EQ(budget->left(), kMemoryBodyCap - 10);

  // Compressed by the worker at the archive's level: the share shrinks to
  // what the compressed bytes hold.
  d2 = BundleMessage();
  // With a level set the worker compresses: memory bodies arrive packed, file bodies as a packed
  // file.
  ctx.level = 6;
  const DlFile small{.item = {.id = "SMALL", .name = "small.txt", .size = 1000}, .rel = "small.txt"};
  BundleMessage p = fetch(small, "s");
  // 1000 identical 's' bytes compress far below 100 bytes.
  ASSERT_EQ(way(p), packed);
  const auto& body = std::get<BundlePacked>(p);
  EXPECT_EQ(body.size, 1000u);
  EXPECT_LT(body.packed.size(), 100u);
  // Only the compressed size stays reserved from the budget.
  EXPECT_EQ(budget->left(), kMemoryBodyCap - body.packed.size());

  // A body past the in-memory size is compressed too, into a file of its
  // own beside the plain one, which goes; the budget is not touched.
  BundleMessage hp = fetch(huge, "h2");
  ASSERT_EQ(way(hp), packed_file);
  const auto& big = std::get<BundlePackedFile>(hp);
  // The compressed file sits beside the plain temp file, its name plus ".z", the extension the
  // cancel test waits for.
  EXPECT_EQ(big.path, temp / "h2.z");
  EXPECT_EQ(big.size, kMemoryBodyCap + 1);
  EXPECT_EQ(fs::file_size(big.path), big.packed);
  // The plain temp file is removed once its compressed copy exists.
  EXPECT_FALSE(fs::exists(temp / "h2"));
  EXPECT_EQ(budget->left(), kMemoryBodyCap - body.packed.size());
  // No fetch above counted an error, including those that fell back to files.
  EXPECT_EQ(task_->err.load(), 0u);
}

TEST(BundleThreshold, CountsZeroAsOneMebibyteAndSaturates) {
  EXPECT_EQ(bundle_threshold(0), kMiB);
  EXPECT_EQ(bundle_threshold(20), 20 * kMiB);
  // 2^44 MiB is 2^64 bytes, one past the largest uint64; the result saturates to the maximum
  // instead of wrapping to 0.
  EXPECT_EQ(bundle_threshold(std::uint64_t{1} << 44), ~std::uint64_t{0});
}

}  // namespace
}  // namespace brimvale
