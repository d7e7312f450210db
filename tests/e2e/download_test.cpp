// Downloads end to end: brimvale-headless against the fake account server and
// the fake Drive.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/core/pack/pack_fixture.hpp"
#include "tests/e2e/signed_in.hpp"
#include "tests/support/tree_files.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::DriveFile;
using fakes::Fault;
using nlohmann::json;

using fakes::kFolder;


// Picks in the array form [id, name(, mime)].
json picks(std::vector<std::vector<std::string>> list) {
  // Each inner vector becomes its own JSON array, so picks({{"a", "b"}}) gives [["a", "b"]] and an
  // empty list gives [].
  json out = json::array();
  for (const auto& p : list) out.push_back(json(p));
  return out;
}

// The fixture for every test below; `out` is a folder with a non-ASCII name inside the fixture's
// `dir`, so every path a download writes carries UTF-8.
struct Downloads : SignedIn {
  fs::path out = dir / "Tải về";

  // Builds the object form of the request with the fixed key "g1", then copies each key of `extra`
  // over it, so {{"fmt", "7z"}} adds rq["fmt"]. It returns the task id from "ok", or 0 after a
  // failed expectation when the command answers with an error.
  std::uint64_t start_download(json items, std::string mode = "none", json extra = json::object()) {
    json rq = {{"k", "g1"}, {"items", items}, {"out", out.string()}, {"mode", mode}};
    for (auto& [k, v] : extra.items()) rq[k] = v;
    json r = driver->call("start_download", {{"rq", rq}});
    EXPECT_TRUE(r.contains("ok")) << r.dump();
    return r.value("ok", json(0)).get<std::uint64_t>();
  }
};

TEST_F(Downloads, ASeededTreeEndsWithTheFilesTheirTimesAndTheSummary) {
  google.put_file(DriveFile{.id = "D1", .meta = {{"name", "Ảnh"}, {"mimeType", kFolder}}});
  google.put_file(DriveFile{.id = "A1", .meta = {{"name", "a.txt"}, {"parents", {"D1"}}, {"modifiedTime", "2023-05-01T10:20:30.123Z"}}, .content = "aaa"});
  google.put_file(DriveFile{.id = "D2", .meta = {{"name", "b"}, {"mimeType", kFolder}, {"parents", {"D1"}}}});
  google.put_file(DriveFile{.id = "C1", .meta = {{"name", "c.jpg"}, {"parents", {"D2"}}}, .content = "ccccc"});
  google.put_file(DriveFile{.id = "X1", .meta = {{"name", "x.pdf"}, {"parents", {"D1"}}}, .content = "one"});
  google.put_file(DriveFile{.id = "X2", .meta = {{"name", "X.pdf"}, {"parents", {"D1"}}}, .content = "two"});
  google.put_file(DriveFile{.id = "S1", .meta = {{"name", "Bảng"}, {"mimeType", "application/vnd.google-apps.spreadsheet"}, {"parents", {"D1"}}}, .content = "sheet"});
  google.put_file(DriveFile{.id = "F1", .meta = {{"name", "Khảo sát"}, {"mimeType", "application/vnd.google-apps.form"}, {"parents", {"D1"}}}});
  google.put_file(DriveFile{.id = "E1", .meta = {{"name", "Trống"}, {"mimeType", kFolder}, {"parents", {"D1"}}}});
  start();
  // Mode "none" writes plain files, so the "fmt" given here leads to no archive.
  const std::uint64_t id = start_download(picks({{"D1", "Ảnh"}}), "none", {{"fmt", "7z"}});
  ASSERT_GT(id, 0u);
  json t = wait_end(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  // The form and the empty folder leave no file. The sheet gains ".xlsx", and x.pdf, which clashes
  // with X.pdf regardless of case, is saved with " (2)" before its extension.
  EXPECT_EQ(files_below(out), (std::set<std::string>{"Ảnh/a.txt", "Ảnh/b/c.jpg", "Ảnh/X.pdf", "Ảnh/x (2).pdf", "Ảnh/Bảng.xlsx"}))
      << t.dump(2);
  EXPECT_EQ(slurp(out / "Ảnh" / "Bảng.xlsx"), "sheet");
  // Folders list children by name, and the last listed is fetched first.
  EXPECT_EQ(slurp(out / "Ảnh" / "X.pdf"), "two");
  EXPECT_EQ(slurp(out / "Ảnh" / "x (2).pdf"), "one");
  struct stat st{};
  ASSERT_EQ(::stat((out / "Ảnh" / "a.txt").c_str(), &st), 0);
  // The modifiedTime of a.txt in whole seconds since the epoch; the .123 milliseconds do not show
  // in tv_sec.
  EXPECT_EQ(st.st_mtim.tv_sec, 1682936430);
  // 19 B is the sum of the five contents: aaa 3 + ccccc 5 + one 3 + two 3 + sheet 5.
  const std::string summary = fmt::format("Xong: 5 tệp (19 B) → {}", out.string());
  EXPECT_EQ(t["result"], summary);
  EXPECT_EQ(t["stage"], summary);
  EXPECT_EQ(t["title"], "Ảnh");
  EXPECT_EQ(t["dest"], out.string());
  EXPECT_EQ(t["files"], 5);
  // The log is dumped to one string, so each expected line is found as a substring: the skipped
  // form and the rename of the clashing name.
  const std::string log = t["log"].dump();
  EXPECT_NE(log.find("Bỏ qua Ảnh/Khảo sát (loại tệp Google không tải về được)"), std::string::npos) << log;
  EXPECT_NE(log.find("Trùng tên Ảnh/x.pdf: lưu thành Ảnh/x (2).pdf"), std::string::npos) << log;
  // No part file is left behind once the task is done.
  for (const std::string& f : files_below(out)) EXPECT_FALSE(f.ends_with(".part")) << f;
}

TEST_F(Downloads, CancellingWhileQueuedAndWhileRunning) {
  // x-generated-size makes the fake serve 1,048,576 bytes that no content string has to hold.
  google.put_file(DriveFile{.id = "BIG", .meta = {{"name", "big.bin"}, {"x-generated-size", 1 << 20}}});
  google.put_file(DriveFile{.id = "Q1", .meta = {{"name", "q.txt"}}, .content = "queued"});
  // The first download waits inside the reply until the test is over.
  google.fail("GET", "/drive/v3/files/BIG", Fault::slow(120s), 5);
  // With one task at a time, the second download has to wait in the queue behind BIG.
  start({.cfg = R"({"max_tasks":1})"});
  const std::uint64_t running = start_download(picks({{"BIG", "big.bin", "application/octet-stream"}}));
  // Waiting for "running" first ensures that BIG holds the only slot before Q1 is added.
  wait_state(running, {"running"});
  const std::uint64_t queued = start_download(picks({{"Q1", "q.txt", "text/plain"}}));
  EXPECT_EQ(task(queued)["st"], "queued");
  ASSERT_TRUE(driver->call("task_cancel", {{"id", queued}}).contains("ok"));
  json q = wait_end(queued);
  EXPECT_EQ(q["st"], "cancelled");
  EXPECT_EQ(q["stage"], "Đã huỷ");
  EXPECT_EQ(q["result"], "");
  // A task cancelled while queued never started, so it has no time and no result.
  EXPECT_EQ(q["secs"], 0);
  ASSERT_TRUE(driver->call("task_cancel", {{"id", running}}).contains("ok"));
  // The 20 s wait is far shorter than the 120 s delay in the reply, so a "cancelled" here means
  // the cancel broke off the pending request rather than waiting it out.
  json r = wait_state(running, {"done", "failed", "cancelled"}, 20s);
  EXPECT_EQ(r["st"], "cancelled");
  EXPECT_EQ(r["stage"], "Đã huỷ");
  // No request of any method for Q1 or a path below it reached the fake Drive.
  EXPECT_TRUE(google.requests("*", "/drive/v3/files/Q1*").empty());  // its job never ran
  EXPECT_TRUE(files_below(out).empty());
  // Cleared so the slow fault does not outlive this test in the shared fake.
  google.clear_faults();
}

// GONE is never put into the fake Drive, so both of its requests find nothing, while OK1 still
// downloads.
TEST_F(Downloads, ANotFoundFileIsRecordedOnceWithoutRetrying) {
  google.put_file(DriveFile{.id = "OK1", .meta = {{"name", "ok.txt"}}, .content = "fine"});
  start();
  const std::uint64_t id = start_download(picks({{"GONE", "gone.txt", "text/plain"}, {"OK1", "ok.txt", "text/plain"}}));
  json t = wait_end(id);
  EXPECT_EQ(t["st"], "done");
  // A missing file counts as an error but does not fail the task: st is "done" with one error and
  // one success.
  EXPECT_EQ(t["err"], 1);
  EXPECT_EQ(t["ok"], 1);
  ASSERT_EQ(t["fails"].size(), 1u);
  EXPECT_EQ(t["fails"][0], "gone.txt: Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  // No "Thử lại" entry in the log, which the cut test below shows is the retry note.
  EXPECT_EQ(t["log"].dump().find("Thử lại"), std::string::npos);
  EXPECT_EQ(google.requests("GET", "/drive/v3/files/GONE").size(), 2u);  // the record, then one download
  // The summary counts only the 4 bytes of ok.txt and appends the error count after the folder.
  EXPECT_EQ(t["stage"], fmt::format("Xong: 1 tệp (4 B) → {} · 1 lỗi", out.string()));
}

TEST_F(Downloads, ABodyCutMidwayGivesItsBytesBackAndIsRetried) {
  google.put_file(DriveFile{.id = "CUT", .meta = {{"name", "cut.bin"}}, .content = std::string(200000, 'c')});
  // The job reads the record first (a short reply the cut leaves whole), then
  // the content, which breaks off after 50,000 bytes once.
  google.fail("GET", "/drive/v3/files/CUT", Fault::cut(50000), 2);
  start();
  const std::uint64_t id = start_download(picks({{"CUT", "cut.bin", "application/octet-stream"}}));
  json t = wait_end(id);
  EXPECT_EQ(t["st"], "done");
  // Had the cut attempt's 50,000 bytes stayed counted, done would read 250,000.
  EXPECT_EQ(t["done"], 200000);  // the cut attempt's bytes were taken back
  EXPECT_EQ(t["ok"], 1);
  EXPECT_NE(t["log"].dump().find("Thử lại cut.bin (Rớt mạng khi tải cut.bin: "), std::string::npos) << t["log"].dump();
  // The file on disk holds the whole content once, not the cut attempt's bytes plus the retry.
  EXPECT_EQ(fs::file_size(out / "cut.bin"), 200000u);
  EXPECT_EQ(files_below(out), std::set<std::string>{"cut.bin"});
}

TEST_F(Downloads, BundlesOfASeededTreePassOutsideVerifiers) {
  google.put_file(DriveFile{.id = "D1", .meta = {{"name", "Ảnh"}, {"mimeType", kFolder}}});
  google.put_file(DriveFile{.id = "A1", .meta = {{"name", "a.txt"}, {"parents", {"D1"}}}, .content = "aaa"});
  google.put_file(DriveFile{.id = "X1", .meta = {{"name", "x.pdf"}, {"parents", {"D1"}}}, .content = "one"});
  google.put_file(DriveFile{.id = "X2", .meta = {{"name", "X.pdf"}, {"parents", {"D1"}}}, .content = "two"});
  google.put_file(DriveFile{.id = "S1", .meta = {{"name", "Bảng"}, {"mimeType", "application/vnd.google-apps.spreadsheet"}, {"parents", {"D1"}}}, .content = "sheet"});
  google.put_file(DriveFile{.id = "E1", .meta = {{"name", "Trống"}, {"mimeType", kFolder}, {"parents", {"D1"}}}});
  // big.bin is 3,145,728 bytes, over the 1 MB small_mb limit used below, and also carries a "size"
  // string.
  google.put_file(DriveFile{.id = "BIG", .meta = {{"name", "big.bin"}, {"parents", {"D1"}}, {"x-generated-size", 3 << 20}, {"size", std::to_string(3 << 20)}}});
  start();
  const auto q = [](const fs::path& p) { return pack_test::quote(p.string()); };

  // ZIP, small files only: big.bin lands beside the archive.
  std::uint64_t id = start_download(picks({{"D1", "Ảnh", kFolder}}), "small", {{"fmt", "zip"}, {"small_mb", 1}});
  json t = wait_end(id);
  ASSERT_EQ(t["st"], "done") << t.dump(2);
  // Only files under the limit go into Ảnh.zip. big.bin is kept as a plain file under Ảnh/, and
  // the empty folder appears nowhere.
  EXPECT_EQ(files_below(out), (std::set<std::string>{"Ảnh.zip", "Ảnh/big.bin"})) << t.dump(2);
  const fs::path zip = out / "Ảnh.zip";
  // unzip -t reads every entry and checks its CRC; exit code 0 means all of them passed.
  EXPECT_EQ(pack_test::run("unzip -tq " + q(zip)).code, 0);
  // The script prints what testzip returns (None when no entry is bad) and each entry's name with
  // its decoded content, sorted by name.
  const auto listed = pack_test::run("python3 -c " + pack_test::quote(R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip(), sorted((i.filename, z.read(i).decode()) for i in z.infolist()))
)") + " " + q(zip));
  EXPECT_EQ(listed.out, "None [('Ảnh/Bảng.xlsx', 'sheet'), ('Ảnh/X.pdf', 'two'), ('Ảnh/a.txt', 'aaa'), ('Ảnh/x (2).pdf', 'one')]\n");
  // The bundle note names the archive and its size between the counts and the folder.
  const std::string result = t["result"];
  // 3,145,728 + 19 bytes shows as "3.0 MB", so sizes use units of 1,048,576 bytes (1,000,000 would
  // give 3.1).
  EXPECT_TRUE(result.starts_with("Xong: 5 tệp (3.0 MB) · 4 tệp gom vào Ảnh.zip (")) << result;
  EXPECT_TRUE(result.ends_with(") → " + out.string())) << result;
  EXPECT_EQ(t["stage"], result);

  // 7z of everything, under its own name.
  fs::remove_all(out);
  // Mode "all" packs every file, big.bin too, into one archive named by "name" instead of the
  // folder.
  id = start_download(picks({{"D1", "Ảnh", kFolder}}), "all", {{"fmt", "7z"}, {"name", "Gói"}, {"level", 5}});
  t = wait_end(id);
  ASSERT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(files_below(out), std::set<std::string>{"Gói.7z"});
  const auto tested = pack_test::run(pack_test::seven_zip() + " t " + q(out / "Gói.7z"));
  EXPECT_EQ(tested.code, 0) << tested.out;
  // The 7z tester's count of files must match the five downloaded files.
  EXPECT_NE(tested.out.find("Files: 5"), std::string::npos) << tested.out;
  EXPECT_EQ(t["result"], fmt::format("Xong: 5 tệp ({}) → {}", "3.0 MB", out.string()));
  // Nothing is left under the program's temporary folder once the task ends.
  EXPECT_TRUE(files_below(tmp / "brimvale").empty());  // the temporary folder went with the run
}

TEST_F(Downloads, HostileDriveNamesStayInsideTheOutputFolder) {
  google.put_file(DriveFile{.id = "H", .meta = {{"name", ".."}, {"mimeType", kFolder}}});
  google.put_file(DriveFile{.id = "H1", .meta = {{"name", "../../escape.txt"}, {"parents", {"H"}}}, .content = "1"});
  google.put_file(DriveFile{.id = "H2", .meta = {{"name", "a/b.txt"}, {"parents", {"H"}}}, .content = "2"});
  google.put_file(DriveFile{.id = "H3", .meta = {{"name", "."}, {"parents", {"H"}}}, .content = "3"});
  start();
  // Every Drive name here would climb out of the folder or split into folders if it were used as a
  // path.
  const std::uint64_t id = start_download(picks({{"H", "..", kFolder}}));
  json t = wait_end(id);
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  // ".." and "." become "tep", and each slash becomes "_", so "../../escape.txt" turns into
  // ".._.._escape.txt" inside the renamed folder.
  EXPECT_EQ(files_below(out), (std::set<std::string>{"tep/.._.._escape.txt", "tep/a_b.txt", "tep/tep"}));
  // Nothing beside the output folder but the program's own data folder.
  std::set<std::string> outside;
  // The whole fixture folder is scanned, not only `out`, so a file written anywhere else would
  // show up in `outside`.
  for (const std::string& f : files_below(dir.path())) {
    if (!f.starts_with(out.filename().string() + "/") && !f.starts_with("data/")) outside.insert(f);
  }
  EXPECT_EQ(outside, std::set<std::string>{});
}

// A download killed while its files are being written leaves their part
// files in the output folder (the bundle's and a whole file's): the next
// start removes them, and no other file, not even a user's own ".part".
TEST_F(Downloads, PartFilesOfAKilledDownloadGoAtTheNextStart) {
  google.put_file(DriveFile{.id = "P", .meta = {{"name", "P"}, {"mimeType", kFolder}}});
  // 2 MiB is over small_mb below, so f14.bin is downloaded as a whole file beside the archive
  // instead of inside it.
  google.put_file(DriveFile{.id = "BIG", .meta = {{"name", "f14.bin"}, {"parents", {"P"}}},
                            .content = std::string(2 << 20, 'b')});
  google.put_file(DriveFile{.id = "S1", .meta = {{"name", "s.txt"}, {"parents", {"P"}}}, .content = "small"});
  // Each reply for BIG stops after 4096 bytes and waits there, holding f14.bin part-way while the
  // test kills the program.
  google.fail("GET", "/drive/v3/files/BIG", Fault{.pause_after = 4096}, 5);
  fs::create_directories(out / "P");
  // A user's own ".part" file that no download made; it has to survive the cleanup.
  std::ofstream(out / "P/mine.part") << "the user's";
  start();
  // s.txt goes into P.zip and f14.bin beside it, which makes the two part files listed next.
  start_download(picks({{"P", "P", kFolder}}), "small", {{"fmt", "zip"}, {"small_mb", 1}});
  const std::vector<fs::path> parts = {out / "P.zip.part", out / "P/f14.bin.part"};
  // Each part is noted just after it is made: the kill comes once both are.
  auto noted = [&] {
    // Every file named "parts" anywhere under tmp is joined together. A part counts as noted only
    // when its full path is followed by a newline there.
    std::string record;
    for (const auto& e : fs::recursive_directory_iterator(tmp)) {
      if (e.path().filename() == "parts") record += slurp(e.path());
    }
    return std::all_of(parts.begin(), parts.end(), [&](const fs::path& p) {
      return fs::exists(p) && record.find(p.string() + "\n") != std::string::npos;
    });
  };
  ASSERT_TRUE(wait_for(noted, 20s)) << ::testing::PrintToString(files_below(out));
  driver.reset();  // SIGKILL while the big file is held part-way
  // The held replies are released so the fake does not keep waiting on the killed program's
  // requests.
  google.end_delays();
  google.clear_faults();
  // The kill leaves both part files behind, so the cleanup at the next start has something to
  // remove.
  for (const fs::path& p : parts) EXPECT_TRUE(fs::exists(p)) << p;
  start();
  EXPECT_TRUE(wait_for([&] { return std::none_of(parts.begin(), parts.end(), [](const fs::path& p) { return fs::exists(p); }); },
                       20s))
      << ::testing::PrintToString(files_below(out));
  // Both part files are gone, no download resumed into f14.bin, and only the user's file remains,
  // with its content unchanged.
  EXPECT_EQ(files_below(out), (std::set<std::string>{"P/mine.part"}));
  EXPECT_EQ(slurp(out / "P/mine.part"), "the user's");
}

TEST_F(Downloads, TheCommandChecksItsRequestBeforeAnyTask) {
  start();
  struct Case {
    json rq;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{{"k", "g1"}, {"items", json::array()}, {"out", ""}, {"mode", "none"}}, "Hãy chọn tệp hoặc thư mục trên Drive"},
      {{{"k", "g1"}, {"items", picks({{"a", "b"}})}, {"out", "  \t "}, {"mode", "none"}}, "Hãy chọn nơi lưu trên máy"},
  };
  for (const Case& c : cases) EXPECT_EQ(driver->call("start_download", {{"rq", c.rq}})["err"], c.err);
  // Each malformed request must be rejected with a message naming `rq`: an item given as an object
  // with only an id, a negative level, a level that is not a whole number, and no mode at all.
  for (const json& bad : {json{{"k", "g1"}, {"items", json::array({{{"id", "a"}}})}, {"out", "/x"}, {"mode", "none"}},
                          json{{"k", "g1"}, {"items", picks({{"a", "b"}})}, {"out", "/x"}, {"mode", "none"}, {"level", -1}},
                          json{{"k", "g1"}, {"items", picks({{"a", "b"}})}, {"out", "/x"}, {"mode", "none"}, {"level", 2.5}},
                          json{{"k", "g1"}, {"items", picks({{"a", "b"}})}, {"out", "/x"}}}) {
    json r = driver->call("start_download", {{"rq", bad}});
    ASSERT_TRUE(r.contains("err")) << bad.dump();
    EXPECT_NE(r["err"].get<std::string>().find("`rq`"), std::string::npos) << r.dump();
  }
  // None of the rejected requests left a task behind.
  EXPECT_TRUE(driver->call("tasks").at("ok").empty());
  // The array forms; threads 100 gives 32 without tuning; the title counts the others.
  json ok = driver->call("start_download",
                         {{"rq", json::array({"g1", picks({{"a", "Một"}, {"b", "Hai"}, {"c", "Ba"}}), (dir / "x").string(), "none"})}, {"threads", 100}});
  ASSERT_TRUE(ok.contains("ok")) << ok.dump();
  json t = wait_end(ok["ok"]);
  // The title is the first pick's name and the count of the rest: three picks give "Một" and 2
  // others.
  EXPECT_EQ(t["title"], "Một và 2 mục khác");
  // A request for 100 threads is capped at 32, and auto tuning stays off.
  EXPECT_EQ(t["limit"], 32);
  EXPECT_EQ(t["auto"], false);
}

}  // namespace
}  // namespace brimvale::test
