// The upload's Drive branch against the fake Google server: folders made once
// by many workers, the skip rule's cases, what becomes a made item, retries,
// bytes taken back after a failed attempt, and cancellation.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "core/jobs/upload_drive.hpp"
#include "core/task/runner.hpp"
#include "tests/core/jobs/upload_fixture.hpp"

namespace brimvale {
namespace {

using fakes::ChunkFault;
using fakes::DriveFile;
using fakes::Fault;
using namespace std::chrono_literals;

using fakes::kFolder;

// Drives upload_drive_items straight against the fake server and reads back what the fake stored
// and what the task recorded.
class DriveUpload : public test::UploadFixture {
 protected:
  std::shared_ptr<Task> task(std::uint64_t threads = 4) { return UploadFixture::task(threads); }
  // count_in stands in for the totals upload_items would set, because the Drive branch is called
  // directly here.
  Result<void> send(const std::shared_ptr<Task>& t, std::vector<LocalFile> items, bool skip_dup = false,
                    std::string dest = "") {
    Settings cfg;
    cfg.skip_dup = skip_dup;
    cfg.chunk_mb = 8;
    count_in(*t, items);
    return upload_drive_items(std::move(items), client, cfg, t, DestDrive{"acc1", std::move(dest), ""});
  }
  void put(const std::string& id, const std::string& name, const std::string& parent, std::string content,
           const std::string& mime = "text/plain") {
    fake.put_file(DriveFile{.id = id,
                            .meta = {{"name", name}, {"mimeType", mime}, {"parents", {parent}}},
                            .content = std::move(content)});
  }
  // Files (not folders) of the fake as "parent name/file name" -> content.
  std::map<std::string, std::string> uploaded() {
    std::map<std::string, std::string> names;  // id -> name
    const auto all = fake.files();
    for (const auto& f : all) names[f.id] = f.meta.value("name", "");
    std::map<std::string, std::string> out;
    for (const auto& f : all) {
      if (f.meta.value("mimeType", "") == kFolder) continue;
      // Each stored file is assumed to have at least one parent; only the first is used.
      const std::string parent = f.meta["parents"][0].get<std::string>();
      out[(names.contains(parent) ? names[parent] : parent) + "/" + f.meta.value("name", "")] = *fake.content(f.id);
    }
    return out;
  }
  std::size_t folder_creations() {
    std::size_t n = 0;
    // A folder creation is a metadata POST whose body carries the folder mime type; file uploads
    // go to the upload path and are not counted.
    for (const auto& r : fake.requests("POST", "/drive/v3/files")) n += r.body.find(kFolder) != std::string::npos;
    return n;
  }
  // Every GET on the files endpoint counts as one listing, retries included.
  std::size_t listings() { return fake.requests("GET", "/drive/v3/files").size(); }
  std::vector<std::string> made(const Task& t) {
    std::vector<std::string> out;
    // Renders each made item as "dir" or "file", its name and its k field, so whole lists can be
    // compared.
    for (const MadeItem& m : task_made_items(t)) out.push_back((m.dir ? "dir " : "file ") + m.name + " " + m.k);
    return out;
  }
};

TEST_F(DriveUpload, TwoHundredFilesInTwentyFoldersAtThirtyTwoThreadsMakeEachFolderOnce) {
  std::vector<LocalFile> items;
  std::map<std::string, std::string> want;
  for (int d = 0; d < 20; ++d) {
    for (int f = 0; f < 10; ++f) {
      const std::string dir = fmt::format("d{:02}", d), name = fmt::format("f{}.txt", f);
      const std::string content = fmt::format("{}-{}", d, f);
      items.push_back(local("Gốc/" + dir + "/" + name, content));
      want[dir + "/" + name] = content;
    }
  }
  auto t = task(32);
  ASSERT_TRUE(send(t, items).has_value());
  EXPECT_EQ(t->ok.load(), 200u);
  EXPECT_EQ(t->err.load(), 0u);
  EXPECT_EQ(t->done.load(), t->total.load());
  // 21 = "Gốc" plus its 20 subfolders. Any higher count would mean two of the 32 workers created
  // the same folder.
  EXPECT_EQ(folder_creations(), 21u);  // Gốc and its twenty folders
  EXPECT_EQ(uploaded(), want);
  // Only the top folder is a made item; the folders and files inside it are covered by it.
  EXPECT_EQ(made(*t), (std::vector<std::string>{"dir Gốc acc1"}));
  EXPECT_EQ(task_stage(*t), "Đang tải 200 tệp lên Google Drive…");
  EXPECT_EQ(t->active.load(), 0u);
}

TEST_F(DriveUpload, SkipDuplicatesBySameNameAndSizeOnly) {
  const std::string root(fakes::kRootFolderId);
  put("same", "same.txt", root, "abc");
  put("bigger", "other.txt", root, "abcde");
  fake.put_file(DriveFile{.id = "fold", .meta = {{"name", "dir.txt"}, {"mimeType", kFolder}, {"parents", {root}}}});
  put("doc", "empty.txt", root, "", "application/vnd.google-apps.document");
  put("doc2", "notempty.txt", root, "", "application/vnd.google-apps.document");
  put("case", "Photo.JPG", root, "abc");
  put("t1", "twice.txt", root, "abcdefghi");
  put("t2", "twice.txt", root, "abc");
  fake.clear_log();

  auto t = task();
  ASSERT_TRUE(send(t,
                   {local("same.txt", "xyz"), local("other.txt", "xyz"), local("dir.txt", "xyz"),
                    local("empty.txt", ""), local("notempty.txt", "x"), local("photo.jpg", "xyz"),
                    local("twice.txt", "xyz")},
                   true)
                  .has_value());
  // same.txt matches by name and size 3. empty.txt is 0 bytes locally and the document counts 0.
  // Of the two twice.txt entries the last listed, 3 bytes, is compared. other.txt differs in size,
  // dir.txt is a folder, notempty.txt is 1 byte against 0, and photo.jpg differs in case, so those
  // four are sent.
  EXPECT_EQ(t->skip.load(), 3u);  // same.txt, empty.txt (a document counts 0 bytes), twice.txt (last listed)
  EXPECT_EQ(t->ok.load(), 4u);
  EXPECT_EQ(t->done.load(), t->total.load());
  // Seven items in one folder cost a single listing.
  EXPECT_EQ(listings(), 1u);  // one folder, listed once
  EXPECT_EQ(fake.requests("POST", "/upload/drive/v3/files").size(), 4u);
  EXPECT_EQ(log_lines(*t, "same.txt"), 0u);
  // Items straight in the destination folder are made items, found or sent.
  std::set<std::string> ids;
  for (const MadeItem& m : task_made_items(*t)) ids.insert(m.id);
  // The three found ids plus four new uploads give seven made items.
  EXPECT_TRUE(ids.contains("same") && ids.contains("doc") && ids.contains("t2"));
  EXPECT_EQ(ids.size(), 7u);
  // The job's own uploads never enter the listing: the same rel goes twice.
  fake.clear_log();
  auto again = task();
  // Both copies of new.txt are sent, because the first upload is not added to the listing the
  // second is checked against.
  ASSERT_TRUE(send(again, {local("new.txt", "1"), local("new.txt", "1")}, true).has_value());
  EXPECT_EQ(again->ok.load(), 2u);
  // Off: nothing listed, everything sent.
  fake.clear_log();
  auto off = task();
  ASSERT_TRUE(send(off, {local("same.txt", "abc")}, false).has_value());
  EXPECT_EQ(off->ok.load(), 1u);
  EXPECT_EQ(listings(), 0u);
}

TEST_F(DriveUpload, OnlyFoldersTheJobCreatedAreMadeItems) {
  const std::string root(fakes::kRootFolderId);
  fake.put_file(DriveFile{.id = "old", .meta = {{"name", "Cũ"}, {"mimeType", kFolder}, {"parents", {root}}}});
  put("there", "b.txt", "old", "bb");
  auto t = task(1);
  ASSERT_TRUE(send(t,
                   {local("Cũ/a.txt", "a"), local("Cũ/b.txt", "bb"), local("Cũ/Mới/c.txt", "c"),
                    local("Cũ/Mới/d.txt", "d"), local("Tươi/e.txt", "e"), local("f.txt", "f")},
                   true)
                  .has_value());
  // Cũ existed: its new files are shared one by one (b.txt was found there
  // and is the user's own choice), never the folder with what it held before.
  EXPECT_EQ(made(*t), (std::vector<std::string>{"file a.txt acc1", "file b.txt acc1", "dir Mới acc1",
                                                "dir Tươi acc1", "file f.txt acc1"}));
  // b.txt is the one skip, yet it still appears among the made items because it sits in the
  // pre-existing Cũ.
  EXPECT_EQ(t->skip.load(), 1u);
}

TEST_F(DriveUpload, AMadeFolderStaysWhenItsFileFails) {
  // The source path does not exist, so reading fails after the folder Mới was already created.
  LocalFile gone{dir_ / "src/missing.txt", "Mới/missing.txt", 4, 0};
  auto t = task();
  ASSERT_TRUE(send(t, {gone}).has_value());
  EXPECT_EQ(made(*t), (std::vector<std::string>{"dir Mới acc1"}));
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(log_lines(*t, "Thử lại Mới/missing.txt (Không đọc được"), 3u);
  ASSERT_EQ(task_fails(*t).size(), 1u);
  EXPECT_TRUE(task_fails(*t)[0].starts_with("Mới/missing.txt: Không đọc được ")) << task_fails(*t)[0];
  std::vector<Clock::Duration> waits;  // the pool's own 400 ms looks left out
  for (auto d : clock.sleeps()) {
    if (d >= 1s) waits.push_back(d);
  }
  // Three retries wait 1 s, 3 s and 9 s, each wait three times the one before.
  EXPECT_EQ(waits, (std::vector<Clock::Duration>{1s, 3s, 9s}));
}

TEST_F(DriveUpload, AListingThatFailsThreeTimesIsRetriedAndStoredOnce) {
  fake.fail("GET", "/drive/v3/files", Fault::reply(408), 3);
  auto t = task();
  ASSERT_TRUE(send(t, {local("a.txt", "a"), local("b.txt", "b")}, true).has_value());
  EXPECT_EQ(t->ok.load(), 2u);
  EXPECT_EQ(t->err.load(), 0u);
  EXPECT_EQ(log_lines(*t, "Thử lại"), 3u);
  // Three 408 replies and then a good one make four listings. Both files still succeed, so the
  // listing result serves them both.
  EXPECT_EQ(listings(), 4u);
}

TEST_F(DriveUpload, AFatalErrorIsOneLineWithoutRetry) {
  fake.fail("POST", "/upload/drive/v3/files", Fault::reply(403, R"({"error":{"message":"storageQuotaExceeded"}})"));
  auto t = task();
  ASSERT_TRUE(send(t, {local("a.txt", "a")}).has_value());
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(log_lines(*t, "Thử lại"), 0u);
  // A 403 with storageQuotaExceeded is fatal: no retry line and a single readable fail line.
  EXPECT_EQ(task_fails(*t), (std::vector<std::string>{"a.txt: Google Drive đã đầy dung lượng."}));
}

TEST_F(DriveUpload, AFailedAttemptTakesBackTheBytesDriveHadConfirmed) {
  // 20 MB in 8 MiB chunks: the first is confirmed, the second refused for good.
  fake.chunk_fault(ChunkFault::reply(2, 403));
  auto t = task();
  // 20,000,000 bytes split into 8 MiB (8,388,608-byte) chunks is three chunks. After the refused
  // second chunk, done falls back from 8,388,608 to 0.
  ASSERT_TRUE(send(t, {local("big.bin", std::string(20'000'000, 'x'))}).has_value());
  EXPECT_EQ(t->err.load(), 1u);
  EXPECT_EQ(t->ok.load(), 0u);
  EXPECT_EQ(t->done.load(), 0u);
}

TEST_F(DriveUpload, CancelDuringAnUploadEndsWithoutAnErrorLine) {
  fake.fail("POST", "/upload/drive/v3/files", Fault::slow(120s), 2);
  auto t = task();
  std::thread canceller([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    // Waits until both uploads are held by the fake's 120 s delay, bounded by 60 s of real time,
    // so cancel lands mid-upload.
    while (fake.requests("POST", "/upload/drive/v3/files").size() < 2 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(2ms);
    }
    t->cancel.cancel();
  });
  auto r = send(t, {local("a.txt", "a"), local("b.txt", "b")});
  canceller.join();
  // Releases the fake's delayed replies so its threads can finish after the test.
  fake.end_delays();
  ASSERT_FALSE(r.has_value());
  // Cancellation ends the branch with the cancellation text as its error, counted neither as a
  // failure nor as progress.
  EXPECT_EQ(r.error().text(), "Đã huỷ");
  EXPECT_EQ(t->err.load(), 0u);
  EXPECT_TRUE(task_fails(*t).empty());
  EXPECT_EQ(t->done.load(), 0u);
}

}  // namespace
}  // namespace brimvale
