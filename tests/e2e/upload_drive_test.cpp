// start_upload to Google Drive and Photos end to end: brimvale-headless signed
// in at the fake account server, sending to the fake Google server. A tree of
// 200 files at 32 threads, the skip rule, a connection dropped mid-chunk,
// cancel while queued and while running, pause and resume, a Photos upload,
// a packed upload shared by link and shared again with task_share.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "tests/e2e/signed_in.hpp"

namespace brimvale::test {
namespace {

using fakes::ChunkFault;
using fakes::DriveFile;
using fakes::Fault;
using nlohmann::json;
using namespace std::chrono_literals;

using fakes::kFolder;

// Builds on SignedInDriver, which supplies ok, wait_end, task, printed, the fake google server and
// the temp folder dir used by every case.
class UploadDriveE2E : public SignedInDriver {
 protected:
  // Starts a plain upload of one path and returns the task id. threads is sent only when given, so
  // nullopt leaves the program's own default.
  std::uint64_t start(const std::string& src, std::optional<int> threads, json dest = drive_root()) {
    json args = {{"rq", {{"paths", {src}}, {"dest", std::move(dest)}}}, {"kind", "up"}};
    if (threads) args["threads"] = *threads;
    return ok("start_upload", args).get<std::uint64_t>();
  }
  // This is a Drive destination for account g1 with an empty folder id. The cases below treat it
  // as the account's root, where the fake's root folder lives.
  static json drive_root() { return {{"t", "drive"}, {"k", "g1"}, {"id", ""}}; }
  // Counts file upload requests only. Folders are created through /drive/v3/files and are not
  // counted here.
  std::size_t uploads() { return google.requests("POST", "/upload/drive/v3/files").size(); }
  // Drive files (not folders) as "folder name/file name" -> content.
  std::map<std::string, std::string> drive_files() {
    // The first pass maps every id to its name, so parents can be resolved in the second pass.
    std::map<std::string, std::string> names;
    const auto all = google.files();
    for (const auto& f : all) names[f.id] = f.meta.value("name", "");
    std::map<std::string, std::string> out;
    for (const auto& f : all) {
      // Folders are left out, so the map holds files only.
      if (f.meta.value("mimeType", "") == kFolder) continue;
      const std::string parent = f.meta["parents"][0];
      // The key is the parent's name, a slash and the file name. A parent the fake does not list
      // gives an empty prefix, so a file at the top reads "/big.bin".
      out[(names.contains(parent) ? names[parent] : "") + "/" + f.meta.value("name", "")] = *google.content(f.id);
    }
    return out;
  }
};

TEST_F(UploadDriveE2E, TwoHundredFilesInTwentyFoldersAtThirtyTwoThreadsMakeEachFolderOnce) {
  std::map<std::string, std::string> want;
  // Makes 20 folders, d00 to d19, with 10 files each. Each file's content is "folder:file", such
  // as "3:7" or "12:4".
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 10; ++f) {
      const std::string rel = fmt::format("d{:02}/f{}.txt", d, f), content = fmt::format("{}:{}", d, f);
      dir.write("src/Gốc/" + rel, content);
      want[rel] = content;
    }
  }
  const std::uint64_t id = start((dir / "src/Gốc").string(), 32);
  const json r = wait_end(id);
  EXPECT_EQ(r["st"], "done");
  EXPECT_EQ(r["ok"], 200);
  // limit echoes the 32 threads asked for.
  EXPECT_EQ(r["limit"], 32);
  EXPECT_EQ(r["done"], r["total"]);
  // Folders 0 to 9 give 3-byte contents such as "0:0" and folders 10 to 19 give 4 bytes such as
  // "10:0". That makes 100 × 3 + 100 × 4 = 700 B.
  EXPECT_EQ(r["result"], "Xong: 200 tệp (700 B)");
  std::size_t folders = 0;
  // Each folder creation carries the folder mime type in its body. 21 means Gốc plus its 20
  // subfolders, each made once although 32 threads ran at the same time.
  for (const auto& q : google.requests("POST", "/drive/v3/files")) folders += q.body.find(kFolder) != std::string::npos;
  EXPECT_EQ(folders, 21u);
  EXPECT_EQ(drive_files(), want);
  // Only the top folder counts as made; its subfolders and files are not listed separately.
  const json made = ok("task_made", {{"id", id}});
  ASSERT_EQ(made.size(), 1u) << made.dump();
  EXPECT_EQ(made[0]["name"], "Gốc");
  EXPECT_EQ(made[0]["dir"], true);
}

TEST_F(UploadDriveE2E, SkipsWhatTheFolderHoldsUnderTheSameNameAndSize) {
  const std::string root(fakes::kRootFolderId);
  // A folder Cũ already sits under the root, holding a.txt with 3 bytes and b.txt with 1 byte.
  google.put_file(DriveFile{.id = "f-old", .meta = {{"name", "Cũ"}, {"mimeType", kFolder}, {"parents", {root}}}});
  google.put_file(DriveFile{.id = "same", .meta = {{"name", "a.txt"}, {"mimeType", "text/plain"}, {"parents", {"f-old"}}},
                            .content = "aaa"});
  google.put_file(DriveFile{.id = "other", .meta = {{"name", "b.txt"}, {"mimeType", "text/plain"}, {"parents", {"f-old"}}},
                            .content = "b"});
  // Local a.txt matches the remote name and size even though its bytes differ, so it is skipped.
  // b.txt is 3 bytes against 1 and is uploaded.
  dir.write("src/Cũ/a.txt", "xyz");
  dir.write("src/Cũ/b.txt", "bbb");
  const std::uint64_t id = start((dir / "src/Cũ").string(), 4);
  const json r = wait_end(id);
  EXPECT_EQ(r["st"], "done");
  EXPECT_EQ(r["result"], "Xong: 1 tệp (6 B) · bỏ qua 1 tệp đã có");
  EXPECT_EQ(uploads(), 1u);
  // The folder was there before: the files are the made items, never the folder.
  std::vector<std::string> made;
  // Folders would get a trailing slash. Both listed items are files, and the skipped a.txt is
  // listed too.
  for (const json& m : ok("task_made", {{"id", id}})) made.push_back(m["name"].get<std::string>() + (m["dir"] ? "/" : ""));
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(UploadDriveE2E, AConnectionDroppedMidChunkIsResumedWithoutCountingTwice) {
  // Every byte is derived from its offset, so data resent at the wrong position would change the
  // stored file.
  std::string big(20'000'000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 13));
  dir.write("src/big.bin", big);
  // The fault breaks the connection partway through the upload. The file fits in the single chunk
  // named in the comment.
  google.chunk_fault(ChunkFault::drop(1, 1'000'000));  // one 32 MiB chunk (the default chunk_mb)
  const std::uint64_t id = start((dir / "src/big.bin").string(), 1);
  const json r = wait_end(id);
  EXPECT_EQ(r["st"], "done") << r.dump();
  // done equals total, so bytes sent before the drop are not counted a second time.
  EXPECT_EQ(r["done"], 20'000'000);
  EXPECT_EQ(r["total"], 20'000'000);
  EXPECT_EQ(r["fails"], json::array());
  // The broken chunk, the probe that found what arrived, the rest.
  EXPECT_EQ(google.requests("PUT", "/upload/drive/v3/files").size(), 3u);
  const auto files = drive_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->first, "/big.bin");
  EXPECT_EQ(files.begin()->second.size(), big.size());
  EXPECT_TRUE(files.begin()->second == big);  // byte for byte (not printed: 20 MB)
}

TEST_F(UploadDriveE2E, CancelWhileQueuedAndWhileRunning) {
  // max_tasks 1 makes the second upload wait in the queue while the first runs.
  ok("cfg_set", {{"cfg", {{"max_tasks", 1}, {"server", server.base_url()}}}});
  dir.write("src/one/a.txt", "a");
  dir.write("src/two/b.txt", "b");
  // The slow fault holds every file upload for up to 120 s, which keeps the first task running.
  google.fail("POST", "/upload/drive/v3/files", Fault::slow(120s));
  const std::uint64_t first = start((dir / "src/one").string(), 1);
  // Waiting for the first upload request makes sure the first task is running before the second is
  // started.
  ASSERT_TRUE(wait_for([&] { return uploads() == 1; }));
  const std::uint64_t second = start((dir / "src/two").string(), 1);
  EXPECT_EQ(task(second)["st"], "queued");
  ok("task_cancel", {{"id", second}});
  EXPECT_EQ(wait_end(second)["st"], "cancelled");
  ok("task_cancel", {{"id", first}});
  const json r = wait_end(first);
  EXPECT_EQ(r["st"], "cancelled");
  EXPECT_EQ(r["fails"], json::array());
  // done stays 0 because the held upload never completed.
  EXPECT_EQ(r["done"], 0);
  // Releases the held request before the final count, which stays at 1.
  google.end_delays();
  EXPECT_EQ(uploads(), 1u);  // nothing of the queued task was ever sent
}

TEST_F(UploadDriveE2E, PauseHoldsTheNextFileUntilResumed) {
  for (const char* n : {"1.txt", "2.txt", "3.txt"}) dir.write(std::string("src/p/") + n, n);
  google.fail("POST", "/upload/drive/v3/files", Fault::slow(120s));
  const std::uint64_t id = start((dir / "src/p").string(), 1);
  ASSERT_TRUE(wait_for([&] { return uploads() == 1; }));
  // The pause comes while file 1 is held; releasing it next lets file 1 finish.
  ok("task_pause", {{"id", id}, {"on", true}});
  google.end_delays();
  // The first file finishes; the pool then goes round without starting one.
  const json paused = wait_row(id, [](const json& r) { return r["st"] == "paused" && r["ok"] == 1 && r["active"] == 0; });
  EXPECT_EQ(uploads(), 1u);
  ok("task_pause", {{"id", id}, {"on", false}});
  const json r = wait_end(id);
  EXPECT_EQ(r["st"], "done");
  EXPECT_EQ(r["ok"], 3);
  EXPECT_EQ(uploads(), 3u);
}

TEST_F(UploadDriveE2E, PhotosGetTheMediaInANewAlbum) {
  dir.write("src/trip/2.jpg", "22");
  dir.write("src/trip/10.jpg", "1010");
  dir.write("src/trip/notes.txt", "n");
  const std::uint64_t id =
      start((dir / "src/trip").string(), 4, {{"t", "photos"}, {"k", "g1"}, {"album", ""}, {"title", " Chuyến đi "}});
  const json r = wait_end(id);
  EXPECT_EQ(r["st"], "done") << r.dump();
  // notes.txt is skipped as not media. 2.jpg and 10.jpg give 2 + 4 = 6 B.
  EXPECT_EQ(r["result"], "Xong: 2 tệp (6 B) · bỏ qua 1 tệp không phải ảnh/video hoặc đã gửi");
  const auto lib = google.photos();
  ASSERT_EQ(lib.albums.size(), 1u);
  EXPECT_EQ(lib.albums[0].title, "Chuyến đi");
  ASSERT_EQ(lib.items.size(), 2u);
  // Items follow the numbers in their names, 2 before 10, even though "10" sorts before "2" as
  // text.
  EXPECT_EQ(lib.items[0].file_name, "2.jpg");
  EXPECT_EQ(lib.items[1].file_name, "10.jpg");
  EXPECT_EQ(lib.items[0].album_id, lib.albums[0].id);
}

TEST_F(UploadDriveE2E, APackedUploadIsSharedByLinkAndAgainOnDemand) {
  dir.write("src/Gói/a.txt", "aaa");
  dir.write("src/Gói/b.txt", "bb");
  // pack asks for a zip at level 5 with kind zipup. share "reader" asks for a link once the upload
  // is done.
  json args = {{"rq", {{"paths", {(dir / "src/Gói").string()}},
                       {"dest", drive_root()},
                       {"pack", {{"fmt", "zip"}, {"level", 5}}},
                       {"share", "reader"}}},
               {"kind", "zipup"}};
  const std::uint64_t id = ok("start_upload", args).get<std::uint64_t>();
  const json r = wait_end(id);
  ASSERT_EQ(r["st"], "done") << r.dump();
  const std::string result = r["result"];
  EXPECT_TRUE(result.starts_with("Xong: 1 tệp (") && result.ends_with(") · đã bật link: ai có link đều xem được"))
      << result;
  EXPECT_EQ(r["shared"], "reader");
  json made = ok("task_made", {{"id", id}});
  ASSERT_EQ(made.size(), 1u) << made.dump();
  // The packed upload is a single file named after the folder plus .zip.
  EXPECT_EQ(made[0]["name"], "Gói.zip");
  EXPECT_EQ(made[0]["dir"], false);
  const std::string file_id = made[0]["id"];
  EXPECT_EQ(made[0]["link"], "https://drive.google.com/file/d/" + file_id + "/view?usp=drivesdk");
  // The content starts with the zip local file header signature.
  EXPECT_TRUE(google.content(file_id)->starts_with("PK\x03\x04"));
  const auto created = google.requests("POST", "/drive/v3/files/*/permissions");
  ASSERT_EQ(created.size(), 1u);
  // The link permission is anyone, reader, and not discoverable.
  EXPECT_EQ(json::parse(created[0].body), (json{{"type", "anyone"}, {"role", "reader"}, {"allowFileDiscovery", false}}));

  // On demand, with another role: the same item, its permission changed.
  google.clear_log();
  EXPECT_EQ(printed("task_share", {{"id", id}, {"role", "writer"}}),
            R"([{"k":"g1","id":")" + file_id + R"(","name":"Gói.zip","dir":false,"link":"https://drive.google.com/file/d/)" +
                file_id + R"(/view?usp=drivesdk"}])");
  std::vector<std::string> sent;
  for (const auto& q : google.log()) sent.push_back(q.method + " " + q.path);
  // Sharing again reads the existing permissions, patches the anyoneWithLink one instead of adding
  // another, then reads the file back for its link.
  EXPECT_EQ(sent, (std::vector<std::string>{"GET /drive/v3/files/" + file_id + "/permissions",
                                            "PATCH /drive/v3/files/" + file_id + "/permissions/anyoneWithLink",
                                            "GET /drive/v3/files/" + file_id}));
  const json after = task(id);
  EXPECT_EQ(after["shared"], "writer");
  // After the task is done, stage keeps the sharing text, and the first log line carries the
  // wording for the new writer role.
  EXPECT_EQ(after["stage"], "Đang chia sẻ link 1 mục…");
  EXPECT_EQ(after["st"], "done");
  EXPECT_TRUE(after["log"][0].get<std::string>().ends_with("đã bật link: ai có link đều chỉnh sửa được"))
      << after["log"].dump();
}

TEST_F(UploadDriveE2E, SharingNeverOpensAFolderThatExistedBefore) {
  const std::string root(fakes::kRootFolderId);
  google.put_file(DriveFile{.id = "f-old", .meta = {{"name", "Cũ"}, {"mimeType", kFolder}, {"parents", {root}}}});
  // The folder existed before the upload and holds a private file that must stay unshared.
  google.put_file(DriveFile{.id = "private", .meta = {{"name", "riêng.txt"}, {"mimeType", "text/plain"},
                                                      {"parents", {"f-old"}}},
                            .content = "không chia sẻ"});
  dir.write("src/Cũ/x.txt", "x");
  json args = {{"rq", {{"paths", {(dir / "src/Cũ").string()}}, {"dest", drive_root()}, {"share", "writer"}}},
               {"kind", "up"}};
  const std::uint64_t id = ok("start_upload", args).get<std::uint64_t>();
  const json r = wait_end(id);
  ASSERT_EQ(r["st"], "done") << r.dump();
  EXPECT_EQ(r["result"], "Xong: 1 tệp (1 B) · đã bật link: ai có link đều chỉnh sửa được");
  const json made = ok("task_made", {{"id", id}});
  ASSERT_EQ(made.size(), 1u) << made.dump();
  EXPECT_EQ(made[0]["name"], "x.txt");
  EXPECT_EQ(made[0]["dir"], false);
  // Only the uploaded file got a permission: not the folder, nor what it held.
  const auto changes = google.requests("POST", "/drive/v3/files/*/permissions");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "/drive/v3/files/" + made[0]["id"].get<std::string>() + "/permissions");
  // The existing folder's metadata gains no permissions entry.
  EXPECT_FALSE(google.file("f-old")->meta.contains("permissions"));
}

TEST_F(UploadDriveE2E, TaskShareOnARunningUploadSharesWhatItHasMadeSoFar) {
  dir.write("src/Gốc/a.txt", "a");
  google.fail("POST", "/upload/drive/v3/files", Fault::slow(120s));
  const std::uint64_t id = start((dir / "src/Gốc").string(), 1);
  ASSERT_TRUE(wait_for([&] { return uploads() == 1; }));  // the folder is made, the file on its way
  // task_share on a running task shares what has been made so far, here only the new folder, and
  // returns it with a link.
  const std::string reply = printed("task_share", {{"id", id}, {"role", "reader"}});
  const json made = json::parse(reply);
  ASSERT_EQ(made.size(), 1u) << reply;
  EXPECT_EQ(made[0]["name"], "Gốc");
  EXPECT_EQ(made[0]["dir"], true);
  EXPECT_FALSE(made[0]["link"].get<std::string>().empty());
  // Sharing leaves the task running and records the role on its row.
  EXPECT_EQ(task(id)["st"], "running");
  EXPECT_EQ(task(id)["shared"], "reader");
  google.end_delays();
  const json r = wait_end(id);
  EXPECT_EQ(r["st"], "done");
  EXPECT_EQ(r["result"], "Xong: 1 tệp (1 B)");  // the request itself asked for no sharing
}

}  // namespace
}  // namespace brimvale::test
