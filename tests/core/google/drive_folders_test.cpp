// Folder creation and the shared folder-path cache: what is searched and
// created, escaping, failures, and many workers asking at once.
#include <gtest/gtest.h>

#include <thread>

#include "core/google/folders.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using fakes::kFolder;

// Waits (really) until `pred` holds or a generous time has passed.
template <class P>
bool wait_until(P pred, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class DriveFolders : public test::GoogleClientFixture {
 protected:
  DriveFolders() : ctx_(drive_ctx_new(client, "root")) {}
  void folder(const std::string& id, const std::string& name, const std::string& parent) {
    fake.put_file(DriveFile{.id = id, .meta = {{"name", name}, {"mimeType", kFolder}, {"parents", {parent}}}});
  }
  std::size_t searches() { return fake.requests("GET", "/drive/v3/files").size(); }
  std::vector<fakes::LoggedRequest> creations() { return fake.requests("POST", "/drive/v3/files"); }
  std::size_t folders_named(const std::string& name) {
    std::size_t n = 0;
    for (const DriveFile& f : fake.files()) n += f.meta.value("name", "") == name ? 1 : 0;
    return n;
  }

  std::shared_ptr<DriveCtx> ctx_;
};

TEST_F(DriveFolders, CreateFolderSendsSortedKeysAndNeedsAnIdBack) {
  auto id = create_folder(client, " Ảnh 'x' ", "root", CancelToken());
  ASSERT_TRUE(id.has_value()) << id.error().text();
  const auto made = creations();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].target, "/drive/v3/files?fields=id&supportsAllDrives=true");
  EXPECT_EQ(made[0].body,
            R"({"mimeType":"application/vnd.google-apps.folder","name":" Ảnh 'x' ","parents":["root"]})");
  EXPECT_EQ(fake.file(*id)->meta["parents"], Json({std::string(fakes::kRootFolderId)}));

  for (const char* body : {"{}", R"({"id":""})", R"({"id":7})", "[]", ""}) {
    fake.fail("POST", "/drive/v3/files", Fault::reply(200, body));
    auto none = create_folder(client, "X", "root", CancelToken());
    ASSERT_FALSE(none.has_value()) << body;
    EXPECT_EQ(none.error().text(), "Không tạo được thư mục X") << body;
    EXPECT_EQ(none.error().kind(), ErrorKind::plain);
  }
  fake.fail("POST", "/drive/v3/files", Fault::reply(403, R"({"error":{"message":"storageQuotaExceeded"}})"));
  auto full = create_folder(client, "X", "root", CancelToken());
  EXPECT_EQ(full.error().text(), "Google Drive đã đầy dung lượng.");
  EXPECT_EQ(full.error().kind(), ErrorKind::fatal);
}

TEST_F(DriveFolders, PathsAreSearchedThenCreatedOncePerPrefix) {
  folder("A0", "A", "root");
  auto ab = ensure_folder_path(*ctx_, "A/B", CancelToken());
  ASSERT_TRUE(ab.has_value()) << ab.error().text();
  // A found, B searched under A's id and created there.
  const auto log = fake.requests("GET", "/drive/v3/files");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target.substr(0, log[0].target.find('&')),
            "/drive/v3/files?q=name%3D%27A%27%20and%20%27root%27%20in%20parents%20and%20trashed%3Dfalse%20and%20"
            "mimeType%3D%27application%2Fvnd.google-apps.folder%27");
  EXPECT_NE(log[1].target.find("%27A0%27%20in%20parents"), std::string::npos);
  EXPECT_NE(log[1].target.find("&pageSize=10&"), std::string::npos);
  EXPECT_NE(log[1].target.find("&orderBy=folder%2Cname"), std::string::npos);
  ASSERT_EQ(creations().size(), 1u);
  EXPECT_EQ(fake.file(*ab)->meta["parents"], Json({"A0"}));

  // Every prefix cached: no request at all; one new piece: one search, one creation.
  fake.clear_log();
  EXPECT_EQ(ensure_folder_path(*ctx_, "A/B", CancelToken()).value(), *ab);
  EXPECT_EQ(ensure_folder_path(*ctx_, "A", CancelToken()).value(), "A0");
  EXPECT_TRUE(fake.log().empty());
  auto abc = ensure_folder_path(*ctx_, "A/B/C", CancelToken());
  ASSERT_TRUE(abc.has_value());
  EXPECT_EQ(searches(), 1u);
  EXPECT_EQ(creations().size(), 1u);
  // The empty path is the root, untouched.
  EXPECT_EQ(ensure_folder_path(*ctx_, "", CancelToken()).value(), "root");
  // Keys are byte for byte: "a" is not "A".
  fake.clear_log();
  ASSERT_TRUE(ensure_folder_path(*ctx_, "a", CancelToken()).has_value());
  EXPECT_EQ(creations().size(), 1u);
}

TEST_F(DriveFolders, TheFirstOfTwoSameNamedFoldersIsTaken) {
  folder("D2", "Dup", "root");
  folder("D1", "Dup", "root");
  EXPECT_EQ(ensure_folder_path(*ctx_, "Dup", CancelToken()).value(), "D1");
  EXPECT_TRUE(creations().empty());
}

TEST_F(DriveFolders, QuotesAndBackslashesAreEscapedInTheSearchOnly) {
  auto id = ensure_folder_path(*ctx_, "B'C\\D", CancelToken());
  ASSERT_TRUE(id.has_value()) << id.error().text();
  EXPECT_NE(fake.requests("GET", "/drive/v3/files")[0].target.find("name%3D%27B%5C%27C%5C%5CD%27"),
            std::string::npos);
  EXPECT_EQ(Json::parse(creations()[0].body)["name"], "B'C\\D");
  // Found again by that name through the fake's reading of the escapes.
  auto again = drive_ctx_new(client, "root");
  EXPECT_EQ(ensure_folder_path(*again, "B'C\\D", CancelToken()).value(), *id);
  EXPECT_EQ(creations().size(), 1u);
}

TEST_F(DriveFolders, AFailureCachesNothingForItsPieceAndKeepsWhatCameBefore) {
  fake.fail("POST", "/drive/v3/files", Fault{});
  fake.fail("POST", "/drive/v3/files", Fault::reply(200, "{}"));
  auto failed = ensure_folder_path(*ctx_, "A/B", CancelToken());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Không tạo được thư mục B");
  EXPECT_EQ(ctx_->folders.size(), 1u);
  fake.clear_log();
  ASSERT_TRUE(ensure_folder_path(*ctx_, "A/B", CancelToken()).has_value());
  EXPECT_EQ(searches(), 1u);  // only B: A stayed cached
  EXPECT_EQ(creations().size(), 1u);

  fake.fail("GET", "/drive/v3/files", Fault::reply(400));
  auto bad = ensure_folder_path(*ctx_, "A/B/X", CancelToken());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::fatal);
}

TEST_F(DriveFolders, TenWorkersAskingForOneNewPathCreateEachFolderOnce) {
  // Slow searches make every worker arrive while the first is still asking.
  fake.fail("GET", "/drive/v3/files", Fault::slow(150ms), 2);
  std::vector<std::thread> workers;
  std::vector<Result<std::string>> got(10, fail("not run"));
  for (int i = 0; i < 10; ++i) {
    workers.emplace_back([&, i] { got[i] = ensure_folder_path(*ctx_, "Năm 2024/Tháng 1", CancelToken()); });
  }
  for (auto& w : workers) w.join();
  for (const auto& r : got) {
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(*r, *got[0]);
  }
  EXPECT_EQ(folders_named("Năm 2024"), 1u);
  EXPECT_EQ(folders_named("Tháng 1"), 1u);
  EXPECT_EQ(creations().size(), 2u);
  EXPECT_EQ(searches(), 2u);
}

TEST_F(DriveFolders, OtherPathsAndTheRootDoNotWaitForOneInFlight) {
  fake.fail("GET", "/drive/v3/files", Fault::slow(60s));
  std::thread slow([&] { (void)ensure_folder_path(*ctx_, "Slow", CancelToken()); });
  ASSERT_TRUE(wait_until([&] { return searches() == 1; }));
  // The root needs nothing; another piece asks at once; a waiter can be called off.
  EXPECT_EQ(ensure_folder_path(*ctx_, "", CancelToken()).value(), "root");
  ASSERT_TRUE(ensure_folder_path(*ctx_, "Fast", CancelToken()).has_value());
  CancelToken off;
  off.cancel();
  auto waited = ensure_folder_path(*ctx_, "Slow", off);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().text(), "Đã huỷ");
  fake.end_delays();
  slow.join();
  EXPECT_EQ(ensure_folder_path(*ctx_, "Slow", CancelToken()).value(), ctx_->folders.peek("Slow").value());
}

TEST_F(DriveFolders, AFolderIsListedOncePerJobForTheSkipRule) {
  folder("P", "P", "root");
  for (const auto& [id, name, size] : {std::tuple{"F1", "a.txt", "1"}, {"F2", "a.txt", "22"}, {"F3", "b", "3"}}) {
    fake.put_file(DriveFile{.id = id, .meta = {{"name", name}, {"parents", {"P"}}, {"size", size}}});
  }
  folder("SUB", "b", "P");
  auto files = folder_files(*ctx_, "P", CancelToken());
  ASSERT_TRUE(files.has_value()) << files.error().text();
  // Folders left out; of two same names the later in "folder,name" order wins.
  ASSERT_EQ((*files)->size(), 2u);
  EXPECT_EQ((*files)->at("a.txt"), (std::pair<std::uint64_t, std::string>{22, "F2"}));
  EXPECT_EQ((*files)->at("b").second, "F3");
  ASSERT_TRUE(folder_files(*ctx_, "P", CancelToken()).has_value());
  EXPECT_EQ(searches(), 1u);
}

}  // namespace
}  // namespace brimvale
