// One item by id: get_file and update_file with their two query orders,
// web_link's fallback, replies that are not items, and hostile ids.
#include <gtest/gtest.h>

#include <string>

#include "core/google/about.hpp"
#include "core/google/meta.hpp"
#include "core/google/trash.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using Json = nlohmann::json;

// The fields list for a single item: the listing set without the nextPageToken and files(...)
// wrapper.
constexpr const char* kFields =
    "fields=id%2Cname%2CmimeType%2Csize%2CmodifiedTime%2Cmd5Checksum%2Cstarred%2Cshared%2CwebViewLink";

class DriveMeta : public test::GoogleClientFixture {
 protected:
  DriveMeta() {
    // A1's five-byte content "hello" is what get_file later reports as size 5. NL has an empty
    // webViewLink, which exercises web_link's fallback.
    fake.put_file(DriveFile{.id = "A1",
                                   .meta = {{"name", "a.txt"}, {"mimeType", "text/plain"},
                                            {"modifiedTime", "2024-05-01T10:20:30.123Z"}},
                                   .content = "hello"});
    fake.put_file(DriveFile{.id = "D1", .meta = {{"name", "Ảnh"}, {"mimeType", "application/vnd.google-apps.folder"}}});
    fake.put_file(DriveFile{.id = "NL", .meta = {{"name", "nolink"}, {"webViewLink", ""}}});
  }
};

TEST_F(DriveMeta, GetFileReadsTheRecordWithItsFieldsFirst) {
  auto item = get_file(client, "A1", CancelToken());
  ASSERT_TRUE(item.has_value()) << item.error().text();
  EXPECT_EQ(item->name, "a.txt");
  EXPECT_EQ(item->size, 5u);
  EXPECT_EQ(item->md5Checksum, "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(item->modifiedTime, "2024-05-01T10:20:30.123Z");
  // For GET, fields comes before supportsAllDrives.
  EXPECT_EQ(raw_targets(), std::vector<std::string>{std::string("/drive/v3/files/A1?") + kFields +
                                                       "&supportsAllDrives=true"});
}

TEST_F(DriveMeta, UpdateFilePatchesWithTheFieldsLastAndExtraAfterThem) {
  auto starred = update_file(client, "A1", Json{{"starred", true}}, "", CancelToken());
  ASSERT_TRUE(starred.has_value()) << starred.error().text();
  EXPECT_TRUE(starred->starred);
  // The extra text is appended verbatim after the fields, so it has to start with '&' itself.
  auto moved = update_file(client, "A1", Json{{"name", "b.txt"}}, "&addParents=D1&removeParents=root",
                           CancelToken());
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(moved->name, "b.txt");
  const auto log = fake.requests("PATCH", "*");
  ASSERT_EQ(log.size(), 2u);
  // For PATCH the order is reversed: supportsAllDrives first, then fields.
  EXPECT_EQ(log[0].target, std::string("/drive/v3/files/A1?supportsAllDrives=true&") + kFields);
  EXPECT_EQ(log[1].target,
            std::string("/drive/v3/files/A1?supportsAllDrives=true&") + kFields + "&addParents=D1&removeParents=root");
  // The body is the patch JSON exactly as given, sent with a JSON content type.
  EXPECT_EQ(log[0].body, R"({"starred":true})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // The fake applied addParents and removeParents from the second request, leaving D1 as the only
  // parent.
  EXPECT_EQ(fake.file("A1")->meta["parents"], Json({"D1"}));
}

TEST_F(DriveMeta, WebLinkFallsBackToTheOpenLinkOnlyWhenDriveHasNone) {
  auto own = web_link(client, "A1", CancelToken());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, "https://drive.google.com/file/d/A1/view?usp=drivesdk");
  auto fallback = web_link(client, "NL", CancelToken());
  ASSERT_TRUE(fallback.has_value());
  // An empty webViewLink is treated as missing, and the open?id= form is built from the id.
  EXPECT_EQ(*fallback, "https://drive.google.com/open?id=NL");
  auto item = get_file(client, "NL", CancelToken());
  EXPECT_EQ(item->webViewLink, "");

  // A missing item is not given a fallback link. The fatal not-found error is returned instead.
  auto gone = web_link(client, "GONE", CancelToken());
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), ErrorKind::fatal);
  EXPECT_EQ(gone.error().text(),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
}

TEST_F(DriveMeta, ASuccessThatIsNotAnItemIsAPlainError) {
  struct Case {
    const char* body;
    const char* message;
  };
  // Bodies that are empty, not JSON, missing the id or holding an empty id fail with a plain error
  // kind and the parser's message. A null starred fails even when size is also bad.
  const Case cases[] = {
      {R"({"name":"x"})", "missing field `id`"},
      {R"({"id":"","name":"x"})", "invalid value: string \"\", expected a Drive file id"},
      {"", "missing field `id`"},
      {"not json", "missing field `id`"},
      {R"({"id":"A1","name":"x","size":"12abc","starred":null})", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    fake.fail("GET", "/drive/v3/files/A1", Fault::reply(200, c.body));
    auto item = get_file(client, "A1", CancelToken());
    ASSERT_FALSE(item.has_value()) << c.body;
    EXPECT_EQ(item.error().text(), c.message) << c.body;
    EXPECT_EQ(item.error().kind(), ErrorKind::plain) << c.body;
  }
  // A size Drive never sends (a number, garbage) still gives the record.
  fake.fail("GET", "/drive/v3/files/A1", Fault::reply(200, R"({"id":"A1","name":"x","size":"12abc"})"));
  auto lenient = get_file(client, "A1", CancelToken());
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->size, 0u);
}

TEST_F(DriveMeta, HostileIdsStayOneEncodedPathSegment) {
  // Each id is encoded into a single path segment, so the fake sees an unknown id and every update
  // fails.
  for (const char* id : {"../A1", "A1?alt=media", "A1#x", "a/b", "..", "A1&addParents=D1"}) {
    fake.clear_log();
    auto item = update_file(client, id, Json{{"trashed", true}}, "", CancelToken());
    EXPECT_FALSE(item.has_value()) << id;
    const auto log = fake.log();
    ASSERT_EQ(log.size(), 1u);
    const std::string segment = log[0].path.substr(std::string("/drive/v3/files/").size());
    // Dots are checked too, because ".." must not be read as a dot segment.
    EXPECT_EQ(segment.find_first_of("/?#.&"), std::string::npos) << log[0].target;
  }
  // None of the hostile ids reached A1, so its trashed flag is still false.
  EXPECT_EQ(fake.file("A1")->meta["trashed"], false);
}

TEST_F(DriveMeta, MoveFileAddsTheFolderAndRemovesEveryParentInOnePatch) {
  for (const char* id : {"D2", "D3"}) {
    fake.put_file(DriveFile{.id = id, .meta = {{"name", id}, {"mimeType", "application/vnd.google-apps.folder"}}});
  }
  fake.put_file(DriveFile{.id = "M1", .meta = {{"name", "m.txt"}, {"parents", Json({"D1", "D2"})}}});
  // Every listed parent is removed in one PATCH, comma-joined and encoded as %2C. The body is an
  // empty object.
  auto moved = move_file(client, "M1", "D3", {"D1", "D2"}, CancelToken());
  ASSERT_TRUE(moved.has_value()) << moved.error().text();
  EXPECT_EQ(raw_targets("PATCH"), std::vector<std::string>{std::string("/drive/v3/files/M1?supportsAllDrives=true&") +
                                                           kFields + "&addParents=D3&removeParents=D1%2CD2"});
  EXPECT_EQ(fake.requests("PATCH", "*")[0].body, "{}");
  EXPECT_EQ(fake.file("M1")->meta["parents"], Json({"D3"}));
}

TEST_F(DriveMeta, FieldsDeleteTrashQuotaAndDownloadAddressesOnTheWire) {
  auto fields = get_file_fields(client, "D1", "id,mimeType,trashed", CancelToken());
  ASSERT_TRUE(fields.has_value()) << fields.error().text();
  EXPECT_EQ((*fields)["mimeType"], "application/vnd.google-apps.folder");
  EXPECT_EQ((*fields)["trashed"], false);
  ASSERT_TRUE(get_storage_quota(client, CancelToken()).has_value());
  ASSERT_TRUE(trash_file(client, "NL", CancelToken()).has_value());
  ASSERT_TRUE(empty_trash(client, CancelToken()).has_value());
  EXPECT_FALSE(fake.file("NL").has_value());
  ASSERT_TRUE(delete_file(client, "A1", CancelToken()).has_value());
  EXPECT_FALSE(fake.file("A1").has_value());
  // get_file_fields encodes the caller's field list, while the about request sends its fields
  // unencoded. trash_file and delete_file carry only supportsAllDrives.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /drive/v3/files/D1?fields=id%2CmimeType%2Ctrashed&supportsAllDrives=true",
                           "GET /drive/v3/about?fields=storageQuota(limit,usage)",
                           "PATCH /drive/v3/files/NL?supportsAllDrives=true",
                           "DELETE /drive/v3/files/trash",
                           "DELETE /drive/v3/files/A1?supportsAllDrives=true",
                       }));
  // Building the download address sends nothing.
  const Item doc{.id = "x.y", .mimeType = "application/vnd.google-apps.document"};
  const Item pdf{.id = "P1", .mimeType = "application/pdf"};
  // A Google document is sent to the export endpoint with its Office mime type. The dot in "x.y"
  // is encoded as %2E because the id goes through path_segment.
  EXPECT_EQ(download_url(client, doc),
            fake.base() + "/drive/v3/files/x%2Ey/export?mimeType=application%2F"
                          "vnd.openxmlformats-officedocument.wordprocessingml.document");
  // A non-native file is downloaded directly with alt=media.
  EXPECT_EQ(download_url(client, pdf), fake.base() + "/drive/v3/files/P1?alt=media&supportsAllDrives=true");
  // Still five requests, so building the download addresses sent nothing.
  EXPECT_EQ(targets().size(), 5u);
}

}  // namespace
}  // namespace brimvale
