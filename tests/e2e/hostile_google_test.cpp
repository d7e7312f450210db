// A broken or hostile Google server end to end (tests/fakes/hostile_google.hpp
// through brimvale-headless): folders inside themselves, listing pages that go
// round or are not lists, a session that claims bytes it never got, a file
// changing while it is sent, permission lists that cannot be read or come in
// pages, more made items than a task records, and ids that are empty. Every
// case ends within seconds with a clear text; nothing is counted done that is
// not whole, and nothing is shared or unshared that the text does not say.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/core/pack/pack_fixture.hpp"
#include "tests/e2e/signed_in.hpp"
#include "tests/fakes/hostile_google.hpp"
#include "tests/support/tree_files.hpp"
#include "tests/support/wait.hpp"

namespace brimvale::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::DriveFile;
using fakes::Fault;
using fakes::kFolder;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// "Within seconds", with room for the sanitizer build on a loaded machine.
constexpr auto kQuick = 30s;

// The fixture gives the signed-in rung a fault-injecting Drive and adds shortcuts for tasks and
// for checking their outcome.
class HostileGoogleE2E : public SignedInDriverWith<fakes::HostileGoogle> {
 protected:
  // The download starts a task for a single Drive item, with mode "none", and returns the task id
  // for the waits to poll.
  std::uint64_t download(const std::string& id, const fs::path& out) {
    return ok("start_download",
              {{"rq", {{"k", "g1"}, {"items", json::array({json::array({id, id})})}, {"out", out.string()}, {"mode", "none"}}}})
        .get<std::uint64_t>();
  }
  // The upload sends local paths into a Drive folder. A share role is added to the request only
  // when one is given.
  std::uint64_t upload(const json& paths, const std::string& folder, const std::string& share = "") {
    json rq = {{"paths", paths}, {"dest", {{"t", "drive"}, {"k", "g1"}, {"id", folder}}}};
    if (!share.empty()) rq["share"] = share;
    return ok("start_upload", {{"rq", rq}, {"kind", "up"}}).get<std::uint64_t>();
  }
  // The check matches a substring of any line, so the tests can check one clause of a longer log
  // or failure line.
  static bool has_line(const json& lines, const std::string& part) {
    for (const json& l : lines) {
      if (l.get<std::string>().find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The count adds up matching folders by name, with each true counted as 1.
  std::size_t folders_named(const std::string& name) {
    std::size_t n = 0;
    for (const DriveFile& f : google.files()) n += f.meta.value("mimeType", "") == kFolder && f.meta.value("name", "") == name;
    return n;
  }
};

TEST_F(HostileGoogleE2E, AFolderInsideItselfIsReadOnceByADownloadAndACopy) {
  const std::string root(fakes::kRootFolderId);
  // Folder "A" lists itself among its own parents.
  google.folder_inside_itself("A", "a", root);
  google.put_file(DriveFile{.id = "A1", .meta = {{"name", "one.txt"}, {"parents", {"A"}}}, .content = "one"});
  // B and C each sit inside the other, so walking the tree from either goes round.
  google.folders_inside_each_other("B", "C", root);
  google.put_file(DriveFile{.id = "C1", .meta = {{"name", "two.txt"}, {"parents", {"C"}}}, .content = "two"});

  const fs::path out = dir / "out";
  // Each case gives the top folder, the files expected on disk, and the path whose repeat visit
  // must be logged as skipped.
  for (const auto& [top, files, skipped] :
       {std::tuple<std::string, std::set<std::string>, std::string>{"A", {"a/one.txt"}, "a/a"},
        {"B", {"B/C/two.txt"}, "B/C/B"}}) {
    SCOPED_TRACE(top);
    fs::remove_all(out);
    const auto start = Clock::now();
    // The download must end "done" even though a folder was skipped, because every real file was
    // fetched.
    const json t = wait_end(download(top, out));
    EXPECT_LT(Clock::now() - start, kQuick);
    EXPECT_EQ(t["st"], "done") << t.dump(2);
    EXPECT_EQ(files_below(out), files);
    EXPECT_TRUE(has_line(t["log"], "Bỏ qua " + skipped + " trên Drive: thư mục đã gặp ở chỗ khác")) << t.dump(2);
  }
  // The listings stay under 10 across both downloads, so neither loop was followed round.
  EXPECT_LT(google.requests("GET", "/drive/v3/files").size(), 10u);

  // fm_copy makes one copy of each folder and says the copy is not whole.
  const auto start = Clock::now();
  // The copy fails with a text naming the incomplete copy and the folder it skipped.
  EXPECT_EQ(err("fm_copy", {{"k", "g1"}, {"ids", {"A"}}, {"to", ""}}),
            "Không chép hết a (bản sao): bỏ qua thư mục a đã gặp ở chỗ khác");
  EXPECT_LT(Clock::now() - start, kQuick);
  // Exactly one copy was made, and the original is still the only folder named "a".
  EXPECT_EQ(folders_named("a (bản sao)"), 1u);
  EXPECT_EQ(folders_named("a"), 1u);
}

TEST_F(HostileGoogleE2E, ListingPagesThatRepeatTheirTokenEndWithAText) {
  google.put_file(DriveFile{.id = "D1", .meta = {{"name", "Đồng bộ"}, {"mimeType", kFolder}}});
  // From now on, listings hand back a page token they already gave, which would make paging go
  // round.
  google.listing_token_repeats();
  const auto start = Clock::now();
  // The listing ends with a text naming page 2, instead of looping.
  EXPECT_EQ(err("fm_list", {{"k", "g1"}, {"view", "mine"}, {"id", ""}, {"q", ""}}),
            "Danh sách trên Drive không đọc được: mã trang lặp lại ở trang 2");
  EXPECT_LT(Clock::now() - start, kQuick);

  // A sync from such a listing deletes nothing and says why.
  dir.write("local/keep.txt", "mine");
  // This is a two-way pair with deletion on, the case where a partial listing could delete local
  // files.
  json pair = {{"id", ""}, {"name", "cặp"}, {"local", (dir / "local").string()}, {"mode", "two"}, {"del", true},
               {"dest", {{"t", "drive"}, {"k", "g1"}, {"id", "D1"}, {"path", "Đồng bộ"}}}};
  const std::string pid = ok("sync_save", {{"pair", pair}});
  const json t = wait_end(ok("sync_run", {{"id", pid}}).get<std::uint64_t>());
  EXPECT_EQ(t["st"], "failed") << t.dump(2);
  // The sync's result is the same listing text.
  EXPECT_EQ(t["result"], "Danh sách trên Drive không đọc được: mã trang lặp lại ở trang 2") << t.dump(2);
  // The local file was kept, even though it is missing from the unreadable listing.
  EXPECT_EQ(files_below(dir / "local"), std::set<std::string>{"keep.txt"});
}

TEST_F(HostileGoogleE2E, ASecondListingPageThatIsNotAListMakesATwoWaySyncDeleteNothing) {
  google.put_file(DriveFile{.id = "D1", .meta = {{"name", "Đồng bộ"}, {"mimeType", kFolder}}});
  std::set<std::string> all;
  // Each file's content is its own 7-byte name, so the 40 files total 280 bytes.
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("p{:02}.jpg", i);
    dir.write("local/" + name, name);
    all.insert(name);
  }
  json pair = {{"id", ""}, {"name", "cặp"}, {"local", (dir / "local").string()}, {"mode", "two"}, {"del", true},
               {"dest", {{"t", "drive"}, {"k", "g1"}, {"id", "D1"}, {"path", "Đồng bộ"}}}};
  const std::string pid = ok("sync_save", {{"pair", pair}});
  json first = wait_end(ok("sync_run", {{"id", pid}}).get<std::uint64_t>());
  ASSERT_EQ(first["st"], "done") << first.dump(2);
  // The first run uploads all 40 files and downloads and deletes nothing.
  ASSERT_EQ(first["result"], "Đồng bộ xong: 40 lên · 0 về · 0 xoá (280 B)");

  // An HTML error page and an empty JSON object are both replies that are not a file list.
  for (const char* body : {"<!DOCTYPE html><html><body>Tạm thời không phục vụ</body></html>", "{}"}) {
    SCOPED_TRACE(body);
    fakes::HostileGoogle& g = google;
    g.listing_page_not_a_list(20, 2, body);
    const json t = wait_end(ok("sync_run", {{"id", pid}}).get<std::uint64_t>());
    EXPECT_EQ(t["st"], "failed") << t.dump(2);
    EXPECT_EQ(t["result"], "Danh sách trên Drive không đọc được: trang 2 không phải danh sách tệp") << t.dump(2);
    // Every local file survived the failed run.
    EXPECT_EQ(files_below(dir / "local"), all);
    // Nothing on Drive was trashed either.
    for (const DriveFile& f : google.files()) EXPECT_FALSE(f.meta.value("trashed", false)) << f.id;
  }
}

TEST_F(HostileGoogleE2E, BytesASessionClaimsButNeverGotAreSentAfterAll) {
  google.put_file(DriveFile{.id = "UP", .meta = {{"name", "Lên"}, {"mimeType", kFolder}}});
  // 20,000,000 bytes with an 8 MiB chunk size makes three chunks.
  std::string data(20'000'000, '\0');
  // The byte value changes with position, so data sent from the wrong offset shows up as differing
  // bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
  dir.write("src/big.bin", data);
  json cfg = ok("boot")["cfg"];
  cfg["chunk_mb"] = 8;
  // cfg_set answers the saved settings, so the new chunk size can be checked before the upload.
  ASSERT_EQ(ok("cfg_set", {{"cfg", cfg}})["chunk_mb"], 8);
  // After the first 8 MiB the session says it holds 16 MiB.
  google.session_claims_bytes(16'777'216);
  const json t = wait_end(upload({(dir / "src/big.bin").string()}, "UP"));
  EXPECT_EQ(t["st"], "done") << t.dump(2);
  EXPECT_EQ(t["ok"], 1);
  std::string id;
  for (const DriveFile& f : google.files()) {
    if (f.meta.value("name", "") == "big.bin") id = f.id;
  }
  ASSERT_FALSE(id.empty());
  const std::string got = google.content(id).value_or("");
  // A length mismatch starts the count at the full size, so it can never reach 0. Otherwise each
  // differing byte adds 1.
  std::size_t differ = got.size() == data.size() ? 0 : data.size();
  for (std::size_t i = 0; i < got.size() && i < data.size(); ++i) differ += got[i] != data[i];
  EXPECT_EQ(differ, 0u) << "bytes of Drive's copy that are not the file's";
}

TEST_F(HostileGoogleE2E, AFileWrittenToWhileItIsSentIsNeverDoneAsAMix) {
  google.put_file(DriveFile{.id = "UP", .meta = {{"name", "Lên"}, {"mimeType", kFolder}}});
  const std::string a(20'000'000, 'A');
  const fs::path src = dir.write("src/v.bin", a);
  // The fake holds the next chunk, so the file can be changed while its upload is still in
  // progress.
  google.hold_next_chunk();
  const std::uint64_t id = upload({src.string()}, "UP");
  // The first chunk has been read and sent: now the file changes under it.
  ASSERT_TRUE(wait_for([&] { return !google.requests("PUT", "/upload/drive/v3/files*").empty(); }));
  {
    // The file is rewritten in place at the same length, so only its content differs between the
    // two versions.
    std::fstream f(src, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write(std::string(20'000'000, 'B').data(), 20'000'000);
  }
  // The held chunk is released and the upload carries on.
  google.end_delays();
  const json t = wait_end(id);
  // The log must say the file changed during the copy.
  EXPECT_TRUE(has_line(t["log"], "Tệp " + src.string() + " thay đổi trong lúc sao chép")) << t.dump(2);
  // Whatever the end, Drive holds no file made of both versions.
  for (const DriveFile& f : google.files()) {
    if (f.meta.value("name", "") != "v.bin") continue;
    const std::string got = google.content(f.id).value_or("");
    // Only the all-B version is accepted. The message counts any A bytes found.
    EXPECT_TRUE(got == std::string(20'000'000, 'B')) << "a mix of " << std::count(got.begin(), got.end(), 'A') << " A";
  }
  // Whether the task counts the file as done is not fixed; if it does, it counts one item.
  if (t["st"] == "done") {
    EXPECT_EQ(t["ok"], 1);
  }
}

TEST_F(HostileGoogleE2E, StoppingLinkSharingNeedsTheWholePermissionList) {
  json perms = json::array();
  // With 150 user permissions first, the anyone-with-link entry is last, and that is what puts it
  // on a later page.
  for (int i = 0; i < 150; ++i) {
    perms.push_back({{"kind", "drive#permission"}, {"id", fmt::format("u{}", i)}, {"type", "user"}, {"role", "reader"},
                     {"emailAddress", fmt::format("u{}@example.test", i)}});
  }
  perms.push_back({{"kind", "drive#permission"}, {"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "reader"}});
  google.put_file(DriveFile{.id = "F1", .meta = {{"name", "a.txt"}, {"permissions", perms}}, .content = "a"});
  google.put_file(DriveFile{.id = "F2", .meta = {{"name", "b.txt"}, {"permissions", perms}}, .content = "b"});
  auto link_on = [&](const std::string& id) {
    const json perms_now = google.file(id)->meta["permissions"];
    for (const json& p : perms_now) {
      if (p["type"] == "anyone") return true;
    }
    return false;
  };
  // In pages: the link, on page 2, is found and taken away.
  const json r = ok("share_set", {{"k", "g1"}, {"ids", {"F1"}}, {"rq", {{"link", ""}}}});
  // share_set answers a row for each item, and an empty err means F1 succeeded.
  EXPECT_EQ(r[0]["err"], "") << r.dump();
  EXPECT_FALSE(link_on("F1"));

  // Unreadable: the call fails with that text, and the link stays on.
  google.permissions_unreadable("<html><body>Lỗi máy chủ</body></html>");
  // The unreadable permission list fails the whole call, naming page 1.
  EXPECT_EQ(err("share_set", {{"k", "g1"}, {"ids", {"F2"}}, {"rq", {{"link", ""}}}}),
            "Danh sách quyền chia sẻ trên Drive không đọc được: trang 1 không phải danh sách quyền");
  // The link was left on because the list could not be read whole.
  EXPECT_TRUE(link_on("F2"));
}

TEST_F(HostileGoogleE2E, SharingMoreItemsThanATaskRecordsSaysHowManyWereShared) {
  google.put_file(DriveFile{.id = "UP", .meta = {{"name", "Lên"}, {"mimeType", kFolder}}});
  // 1010 files picked one by one into a folder that exists: each is a made item.
  json paths = json::array();
  // There are 1010 files of one byte each, which is the 1010 B in the result.
  for (int i = 0; i < 1010; ++i) paths.push_back(dir.write(fmt::format("src/f{:04}.txt", i), "x").string());
  // The time limit is raised to 300 s, since this task uploads 1010 separate files.
  const json t = wait_state(upload(paths, "UP", "reader"), {"done", "failed", "cancelled"}, 300s);
  EXPECT_EQ(t["st"], "done") << t.dump(2).substr(0, 2000);
  EXPECT_EQ(t["ok"], 1010);
  // The upload itself is done, but only the first 1000 made items were recorded, and the result
  // gives both counts.
  EXPECT_EQ(t["result"],
            "Xong: 1010 tệp (1010 B) · đã chia sẻ 1000/1010 mục; 10 mục không được chia sẻ: tác vụ chỉ ghi lại "
            "1000 mục đầu")
      << t["result"];
  // Counting anyone entries across the fake's files shows that exactly 1000 got a link.
  std::size_t linked = 0;
  for (const DriveFile& f : google.files()) {
    for (const json& p : f.meta.value("permissions", json::array())) linked += p.value("type", "") == "anyone";
  }
  EXPECT_EQ(linked, 1000u);

  // A role the share step cannot give is refused, and nothing is sent.
  google.clear_log();
  // The role "owner" is refused by the command.
  EXPECT_EQ(err("task_share", {{"id", t["id"]}, {"role", "owner"}}), "Quyền không hợp lệ: owner");
  // The log is wholly empty, not just free of Drive requests.
  EXPECT_TRUE(google.log().empty());
}

TEST_F(HostileGoogleE2E, EmptyIdsAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* cmd;
    json args;
    const char* error;
  };
  const json req = {{"link", ""}};
  // Every command that takes an item id refuses an empty one. The last share_perm case has a valid
  // item but an empty permission id, and gets its own text.
  const Case cases[] = {
      {"fm_trash", {{"k", "g1"}, {"ids", {"F1", ""}}}, "Thiếu mã mục trên Drive"},
      {"fm_restore", {{"k", "g1"}, {"ids", {""}}}, "Thiếu mã mục trên Drive"},
      {"fm_star", {{"k", "g1"}, {"ids", {""}}, {"on", true}}, "Thiếu mã mục trên Drive"},
      {"fm_delete", {{"k", "g1"}, {"ids", {""}}}, "Thiếu mã mục trên Drive"},
      {"fm_rename", {{"k", "g1"}, {"id", ""}, {"name", "x"}}, "Thiếu mã mục trên Drive"},
      {"fm_move", {{"k", "g1"}, {"ids", {""}}, {"to", "D"}}, "Thiếu mã mục trên Drive"},
      {"fm_copy", {{"k", "g1"}, {"ids", {""}}, {"to", "D"}}, "Thiếu mã mục trên Drive"},
      {"share_info", {{"k", "g1"}, {"id", ""}}, "Thiếu mã mục trên Drive"},
      {"share_set", {{"k", "g1"}, {"ids", {""}}, {"rq", req}}, "Thiếu mã mục trên Drive"},
      {"share_perm", {{"k", "g1"}, {"id", ""}, {"pid", "p"}, {"role", ""}}, "Thiếu mã mục trên Drive"},
      {"share_perm", {{"k", "g1"}, {"id", "F1"}, {"pid", ""}, {"role", ""}}, "Thiếu mã quyền chia sẻ"},
  };
  google.clear_log();
  // Each case is checked separately, naming the command and its arguments.
  for (const Case& c : cases) EXPECT_EQ(err(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  // None of the cases sent anything to the fake.
  EXPECT_TRUE(google.log().empty());
}

TEST_F(HostileGoogleE2E, AFailedPhotosBatchCountsEachPhotoOnce) {
  for (int i = 0; i < 60; ++i) dir.write(fmt::format("src/trip/p{:02}.jpg", i), "jpg");
  // Photo batch creation fails with a 400.
  google.fail("POST", "/v1/mediaItems:batchCreate", Fault::reply(400), 10);
  const std::uint64_t id =
      ok("start_upload", {{"rq", {{"paths", {(dir / "src/trip").string()}}, {"dest", {{"t", "photos"}, {"k", "g1"}, {"album", ""}, {"title", ""}}}}},
                          {"kind", "up"}})
          .get<std::uint64_t>();
  const json t = wait_end(id);
  // All 60 photos are counted failed once each, with none counted done.
  EXPECT_EQ(t["err"], 60) << t.dump(2).substr(0, 2000);
  EXPECT_EQ(t["ok"], 0);
}

TEST_F(HostileGoogleE2E, AListedSizeOfTwoToTheSixtyFourDoesNotWrapTheTotal) {
  google.put_file(DriveFile{.id = "D", .meta = {{"name", "d"}, {"mimeType", kFolder}}});
  // H's real content is 2 bytes, and the next call makes the listing claim it holds 2^64 − 1
  // bytes.
  google.put_file(DriveFile{.id = "H", .meta = {{"name", "huge.bin"}, {"parents", {"D"}}}, .content = "hh"});
  google.put_file(DriveFile{.id = "S", .meta = {{"name", "small.bin"}, {"parents", {"D"}}}, .content = "ss"});
  // The 2-byte small.bin added to 2^64 − 1 would wrap to 1. The totals must stay at 2^64 − 1
  // instead.
  google.list_size("H", UINT64_MAX);
  // Neither the total nor the size the stage shows, in every way of
  // downloading: 2^64-1 and 2 bytes would wrap round to "1 B".
  struct Case {
    std::string mode, fmt, stage;
  };
  const Case cases[] = {
      {"none", "zip", "Đang tải 2 tệp (16777216.0 TB)…"},
      {"all", "zip", "Đang tải 2 tệp (16777216.0 TB) và gom vào D.zip…"},
      {"small", "zip", "Đang tải 2 tệp (16777216.0 TB) và gom vào D.zip…"},
      {"all", "7z", "Đang tải 2 tệp (16777216.0 TB)…"},
  };
  // The counter gives each case its own output folder.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.fmt);
    // H's download is slowed, so the task stays in its downloading stage long enough to be read.
    google.fail("GET", "/drive/v3/files/H", Fault::slow(120s), 10);
    const std::uint64_t id =
        ok("start_download", {{"rq", {{"k", "g1"}, {"items", json::array({json::array({"D", "D"})})},
                                      {"out", (dir / fmt::format("out-{}", ++n)).string()}, {"mode", c.mode},
                                      {"fmt", c.fmt}}}})
            .get<std::uint64_t>();
    // The row is read once its stage starts with the downloading text.
    const json t = wait_row(id, [](const json& r) { return r["stage"].get<std::string>().starts_with("Đang tải"); });
    EXPECT_EQ(t["total"].get<std::uint64_t>(), UINT64_MAX) << t.dump(2);
    // 2^64 − 1 bytes divided by 2^40 is just under 2^24, which prints as 16777216.0 TB.
    EXPECT_EQ(t["stage"], c.stage);
    // Each case is cancelled and its delays cleared before the next one starts, so no case leaks
    // faults into another.
    ok("task_cancel", {{"id", id}});
    google.end_delays();
    wait_end(id);
    google.clear_faults();
  }
}

}  // namespace
}  // namespace brimvale::test

namespace brimvale::test {
namespace {

// A body of 50 bytes where Drive lists 100 is not the file, however the reply
// ends: neither a download nor a bundle counts it done, and the text says why.
TEST_F(HostileGoogleE2E, ABodyShorterThanTheListedSizeIsNeverCountedDone) {
  google.put_file(DriveFile{.id = "D", .meta = {{"name", "d"}, {"mimeType", kFolder}}});
  google.put_file(DriveFile{.id = "H", .meta = {{"name", "half.bin"}, {"parents", {"D"}}}, .content = std::string(50, 'h')});
  google.put_file(DriveFile{.id = "G", .meta = {{"name", "good.bin"}, {"parents", {"D"}}}, .content = "good"});
  // Drive lists 100 bytes for H, while the fake sends only its 50.
  google.list_size("H", 100);

  const std::uint64_t plain = download("D", dir / "plain");
  // In bundle mode "small" with a 16 MiB limit, both files go into the zip.
  const std::uint64_t bundled =
      ok("start_download", {{"rq", {{"k", "g1"}, {"items", json::array({json::array({"D", "d"})})}, {"out", (dir / "zip").string()},
                                    {"mode", "small"}, {"fmt", "zip"}, {"small_mb", 16}}}})
          .get<std::uint64_t>();
  // Both tasks count good.bin done and half.bin failed, giving the same failure line.
  for (const std::uint64_t id : {plain, bundled}) {
    const json t = wait_end(id);
    EXPECT_EQ(t["ok"], 1) << t.dump(2);
    EXPECT_EQ(t["err"], 1) << t.dump(2);
    EXPECT_TRUE(has_line(t["fails"], "Rớt mạng khi tải half.bin: nhận 50 byte, Drive ghi 100 byte")) << t.dump(2);
  }
  // The short file left nothing behind on disk.
  EXPECT_EQ(files_below(dir / "plain"), std::set<std::string>{"d/good.bin"});
  EXPECT_EQ(slurp(dir / "plain/d/good.bin"), "good");
  // The bundle holds the one whole file only.
  const auto listed = pack_test::run("python3 -c " + pack_test::quote(R"(
import zipfile, sys
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip(), sorted((i.filename, z.read(i).decode()) for i in z.infolist()))
)") + " " + pack_test::quote((dir / "zip/d.zip").string()));
  // testzip prints None when every member's checksum is correct, and the only member is the whole
  // good.bin.
  EXPECT_EQ(listed.out, "None [('d/good.bin', 'good')]\n");
}

}  // namespace
}  // namespace brimvale::test
