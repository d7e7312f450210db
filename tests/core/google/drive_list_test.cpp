// Drive listings against the fake: the exact request targets, paging up to a
// limit with the cut flag, records the reader skips, and errors on any page.
#include <gtest/gtest.h>

#include <string>

#include "core/google/list.hpp"
#include "core/google/url.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;

// The fields parameter every listing request carries, already percent-encoded. The exact-target
// checks compare against this encoded text, so commas and parentheses must stay encoded here.
constexpr const char* kItemFields =
    "fields=nextPageToken%2Cfiles%28id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2Cmd5Checksum%2Cstarred%2C"
    "shared%2CwebViewLink%29";

class DriveList : public test::GoogleClientFixture {
 protected:
  // Seeds the fake with a single-parent file, by default plain text in My Drive.
  void put(std::string id, std::string name, std::string parent = "root",
           std::string mime = "text/plain") {
    fake.put_file(DriveFile{
        .id = std::move(id),
        .meta = {{"name", std::move(name)}, {"mimeType", std::move(mime)}, {"parents", {std::move(parent)}}}});
  }
  // Ids and names are zero-padded to five digits so that name order matches insertion order. For
  // example, i=1000 gives id "f01000" and name "n01000", which the page-order check relies on.
  void put_many(int n, const std::string& parent = "root") {
    for (int i = 0; i < n; ++i) put(fmt::format("f{:05d}", i), fmt::format("n{:05d}", i), parent);
  }
  // Only the listing GETs, in the order they were sent.
  std::vector<std::string> list_targets() { return raw_targets("GET", "/drive/v3/files"); }

};

// The file F1 is dropped by the folders-only mimeType clause. The two folders come back as D2
// ("A") and then D1 ("b"), in the order the fake applies for orderBy=folder,name.
TEST_F(DriveList, ChildrenOfRootFoldersOnlySendsTheExactTarget) {
  put("D1", "b", "root", "application/vnd.google-apps.folder");
  put("D2", "A", "root", "application/vnd.google-apps.folder");
  put("F1", "a.txt");
  auto got = list_children(client, "root", true, CancelToken());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->items.size(), 2u);
  EXPECT_EQ(got->items[0].id, "D2");
  EXPECT_EQ(got->items[1].id, "D1");
  EXPECT_FALSE(got->cut);
  // The whole target is compared, so the parameter order (q, fields, pageSize, supportsAllDrives,
  // includeItemsFromAllDrives, orderBy) is part of the contract.
  EXPECT_EQ(list_targets(),
            std::vector<std::string>{
                std::string("/drive/v3/files?q=%27root%27%20in%20parents%20and%20trashed%3Dfalse%20and%20mimeType"
                            "%3D%27application%2Fvnd.google-apps.folder%27&") +
                kItemFields +
                "&pageSize=1000&supportsAllDrives=true&includeItemsFromAllDrives=true&orderBy=folder%2Cname"});
}

TEST_F(DriveList, PagesFollowUpToTheLimitAndSayWhenCut) {
  put_many(2500);
  struct Case {
    std::uint64_t limit;
    std::vector<std::string> page_sizes;  // one per request
    std::size_t items;
    bool cut;
  };
  // pageSize is the limit capped at 1000, and a limit of 0 still sends pageSize=1. Limit 1500
  // takes two full pages, keeps 1500 and reports cut because a token remained. Limit 2500 reads
  // 1000+1000+500 and ends on a page with no token, so it is not cut.
  const Case cases[] = {
      {0, {"pageSize=1"}, 0, true},
      {1, {"pageSize=1"}, 1, true},
      {10, {"pageSize=10"}, 10, true},
      {1500, {"pageSize=1000", "pageSize=1000"}, 1500, true},
      {2500, {"pageSize=1000", "pageSize=1000", "pageSize=1000"}, 2500, false},
      {100000, {"pageSize=1000", "pageSize=1000", "pageSize=1000"}, 2500, false},
  };
  for (const Case& c : cases) {
    // Clearing the log means list_targets sees only this case's requests.
    fake.clear_log();
    auto got = list_files(client, "trashed=false", "name", c.limit, CancelToken());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->items.size(), c.items) << c.limit;
    EXPECT_EQ(got->cut, c.cut) << c.limit;
    const auto targets = list_targets();
    ASSERT_EQ(targets.size(), c.page_sizes.size()) << c.limit;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      EXPECT_NE(targets[i].find("&" + c.page_sizes[i] + "&"), std::string::npos) << targets[i];
      // The token rides last, only from the second page on.
      EXPECT_EQ(targets[i].find("&pageToken=") != std::string::npos, i > 0) << targets[i];
      if (i > 0) {
        // The fake's token for page i is "pg~" plus its start offset, so the second page (i=1)
        // must end with &pageToken=pg~1000.
        EXPECT_TRUE(targets[i].ends_with(fmt::format("&pageToken=pg~{}", 1000 * i))) << targets[i];
      }
    }
  }
  // The items come in the server's order, page after page.
  auto all = list_files(client, "", "", 2500, CancelToken());
  ASSERT_TRUE(all.has_value());
  // Index 1000 is the first item of page two, and it is n01000, so the pages are joined in order.
  EXPECT_EQ(all->items[1000].name, "n01000");
  // An empty query is still sent as "q=" directly after the path, not dropped.
  EXPECT_EQ(list_targets().back().find("?q=&"), std::string("/drive/v3/files").size());
}

TEST_F(DriveList, AnEmptyTokenEndsTheListingAndBadRecordsAreSkipped) {
  const std::string page = R"({"files":[
      {"id":"A","name":"a","size":"1234"},
      {"id":"B","name":"b","size":1234},
      {"id":"C","name":"c","size":"-1"},
      {"id":"D","name":"d","size":12.5},
      {"id":"E","name":"e","size":null},
      {"id":"F","name":"f","mimeType":null},
      {"id":"G","name":"g","starred":"true"},
      {"name":"h"},
      {"id":"","name":"i"},
      "junk", 7, null,
      {"id":"J","name":"j"}],
    "nextPageToken":""})";
  // Replaces the next listing reply with this body, so the single page is served whatever files
  // the fake holds.
  fake.fail("GET", "/drive/v3/files", Fault::reply(200, page));
  auto got = list_files(client, "trashed=false", "", 100, CancelToken());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  std::string ids;
  for (const Item& i : got->items) ids += fmt::format("{}={} ", i.id, i.size);
  // An unusable size becomes 0, while a null mimeType, a non-boolean starred, a missing or empty
  // id, or a non-object entry drops the record. So F, G, h, i and the junk entries are absent.
  EXPECT_EQ(ids, "A=1234 B=1234 C=0 D=0 E=0 J=0 ");
  // An empty nextPageToken ends the listing just as a missing one does, so only one request is
  // made.
  EXPECT_EQ(list_targets().size(), 1u);
  EXPECT_EQ(got->items.back().md5Checksum, "");

}

TEST_F(DriveList, APageThatIsNotAFileListFailsTheListing) {
  // A first page, or a later one after a real first page: either way the
  // listing cannot be whole, so nothing of it is given.
  put_many(3);
  for (bool later : {false, true}) {
    for (const char* body : {"{}", "", "[1,2]", "<html><body>Service busy</body></html>", R"({"files":{"id":"A"}})",
                             R"({"files":null})", R"({"nextPageToken":"pg~2"})"}) {
      SCOPED_TRACE(std::string(body) + (later ? " as page 2" : " as page 1"));
      fake.clear_log();
      // A good first page with a token is queued ahead of the bad body, so the bad body becomes
      // page 2.
      if (later) fake.fail("GET", "/drive/v3/files", Fault::reply(200, R"({"files":[{"id":"X","name":"x"}],"nextPageToken":"p2"})"));
      fake.fail("GET", "/drive/v3/files", Fault::reply(200, body));
      auto none = list_files(client, "trashed=false", "", 100, CancelToken());
      ASSERT_FALSE(none.has_value());
      // The message carries the number of the page that failed: 1, or 2 in the later runs.
      EXPECT_EQ(none.error().text(), fmt::format("Danh sách trên Drive không đọc được: trang {} không phải danh sách tệp",
                                                 later ? 2 : 1));
      // A malformed page gives a non-fatal error, and nothing from the good first page is
      // returned.
      EXPECT_FALSE(none.error().is_fatal());
      EXPECT_EQ(list_targets().size(), later ? 2u : 1u);
    }
  }
}

TEST_F(DriveList, PagesThatGoRoundEndTheListingWithAFailure) {
  // A token met before, after empty pages.
  fake.fail("GET", "/drive/v3/files", Fault::reply(200, R"({"files":[],"nextPageToken":"a"})"));
  fake.fail("GET", "/drive/v3/files", Fault::reply(200, R"({"files":[{"id":"X","name":"x"}],"nextPageToken":"b"})"));
  // Page 3 repeats the token "a" already seen on page 1. The listing fails right there after three
  // requests instead of asking again.
  fake.fail("GET", "/drive/v3/files", Fault::reply(200, R"({"files":[],"nextPageToken":"a"})"), 50);
  auto looped = list_files(client, "trashed=false", "", 100000, CancelToken());
  ASSERT_FALSE(looped.has_value());
  EXPECT_EQ(looped.error().text(), "Danh sách trên Drive không đọc được: mã trang lặp lại ở trang 3");
  EXPECT_EQ(list_targets().size(), 3u);
  // Drops any queued replies still left, so the routed handler below answers every request.
  fake.clear_faults();

  // Fresh tokens without end, every page empty: ten times the pages a full
  // listing needs, and at least 100.
  int n = 0;
  // Every reply is an empty page with a new token (t1, t2, …). n is captured by reference and
  // keeps counting across both cases.
  fake.route("GET", "/drive/v3/files", [&n](fakes::FakeGoogle::Call& c) {
    c.json(200, {{"files", Json::array()}, {"nextPageToken", fmt::format("t{}", ++n)}});
  });
  // The page cap is ten times the pages the limit needs, with a minimum of 100. Limit 10 needs one
  // page, which gives 10 and is raised to 100. Limit 100000 needs 100 pages, which gives 1000.
  for (const auto& [limit, pages] : {std::pair<std::uint64_t, std::size_t>{10, 100}, {100000, 1000}}) {
    fake.clear_log();
    auto endless = list_files(client, "trashed=false", "", limit, CancelToken());
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().text(), fmt::format("Danh sách trên Drive không đọc được: quá {} trang", pages));
    EXPECT_EQ(list_targets().size(), pages);
  }
}

TEST_F(DriveList, AFailingLaterPageFailsTheWholeListing) {
  put_many(1500);
  // Page 2 is gone (Fatal); page 2 breaking off mid-body is retried.
  fake.fail("GET", "/drive/v3/files", Fault{});
  fake.fail("GET", "/drive/v3/files", Fault::reply(404));
  auto gone = list_files(client, "trashed=false", "name", 1500, CancelToken());
  ASSERT_FALSE(gone.has_value());
  // A 404 is final: it is not retried, and it fails the listing even though page 1 succeeded.
  EXPECT_EQ(gone.error().kind(), ErrorKind::fatal);
  EXPECT_EQ(gone.error().text(),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");

  fake.clear_log();
  fake.fail("GET", "/drive/v3/files", Fault{});
  fake.fail("GET", "/drive/v3/files", Fault::cut(40));
  fake.fail("GET", "/drive/v3/files", Fault::dropped());
  fake.fail("GET", "/drive/v3/files", Fault::reply(503));
  fake.fail("GET", "/drive/v3/files", Fault::reply(429));
  // On page 2 the cut, dropped, 503 and 429 attempts each fail and are retried. The slow fifth
  // attempt succeeds.
  fake.fail("GET", "/drive/v3/files", Fault::slow(std::chrono::milliseconds(200)));
  // Two pages, the second taking five tries.
  auto ok = list_files(client, "trashed=false", "name", 1500, CancelToken());
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(ok->items.size(), 1500u);
  EXPECT_EQ(list_targets().size(), 1u + 5u);
  // One sleep precedes each of the four retries. They are recorded by the test clock.
  EXPECT_EQ(clock.sleeps().size(), 4u);
}

// The fake rejects the query with a 400, which is final, so exactly one request is made.
TEST_F(DriveList, AQueryTheServerCannotReadIsAFinalBadRequest) {
  auto got = list_files(client, "title = 'x'", "", 10, CancelToken());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "Google báo lỗi 400: Invalid Value");
  EXPECT_EQ(got.error().kind(), ErrorKind::fatal);
  EXPECT_EQ(list_targets().size(), 1u);
}

TEST_F(DriveList, EscapedNamesAndIdsFindWhatTheyName) {
  put("Q1", "O'Neil\\x", "root", "application/vnd.google-apps.folder");
  put("Q2", "O'Neil", "root", "application/vnd.google-apps.folder");
  put("K1", "inside", "we'ird\\id");
  put("K2", "also", "we'ird\\id");
  // escape_q backslash-escapes the quote and the backslash, and the target then carries them
  // percent-encoded. Q2's shorter name "O'Neil" does not match, so the escaping keeps the name
  // exact.
  auto got = list_files(client,
                        fmt::format("name='{}' and 'root' in parents and trashed=false", escape_q("O'Neil\\x")),
                        "folder,name", 10, CancelToken());
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_EQ(got->items.size(), 1u);
  EXPECT_EQ(got->items[0].id, "Q1");
  EXPECT_NE(list_targets().back().find("name%3D%27O%5C%27Neil%5C%5Cx%27"), std::string::npos);

  // list_children applies the same escaping to the parent id inside its query.
  auto children = list_children(client, "we'ird\\id", false, CancelToken());
  ASSERT_TRUE(children.has_value()) << children.error().text();
  EXPECT_EQ(children->items.size(), 2u);
  EXPECT_TRUE(list_targets().back().starts_with("/drive/v3/files?q=%27we%5C%27ird%5C%5Cid%27%20in%20parents"));
}

}  // namespace
}  // namespace brimvale
