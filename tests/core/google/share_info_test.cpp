// Share information against the fake: the one request, the defaults for
// replies that lack members or have odd ones, the fallback listing and its
// silent failure, and the page's JSON form.
#include <gtest/gtest.h>

#include "core/google/share_info.hpp"
#include "tests/core/google/client_fixture.hpp"

namespace brimvale {
namespace {

using fakes::DriveFile;
using fakes::Fault;
using test::kPermissionListing;
using Json = nlohmann::json;

// The exact request line expected for the metadata fetch: the fields include the permission list,
// so a well-formed reply needs no second request.
constexpr const char* kMetadata =
    "GET /drive/v3/files/F1?fields=id,name,mimeType,webViewLink,copyRequiresWriterPermission,"
    "capabilities(canShare),permissions(id,type,role,emailAddress,displayName,domain,deleted)"
    "&supportsAllDrives=true";

class ShareInfoTest : public test::GoogleClientFixture {
 protected:
  // The fake's own copy of F1 carries two permissions, one of them an anyone/writer link; tests
  // that inject a metadata reply still see these when the separate permission listing is fetched.
  ShareInfoTest() {
    // What the separate listing finds.
    fake.put_file(DriveFile{
        .id = "F1",
        .meta = {{"name", "a.txt"},
                 {"permissions", Json::array({{{"id", "p-own"}, {"type", "user"}, {"role", "owner"}},
                                              {{"id", "anyoneWithLink"}, {"type", "anyone"}, {"role", "writer"}}})}}});
  }
};

// The injected reply's "id" ("other") is ignored and the record keeps the requested id. A link
// with both commenter and reader anyone-permissions shows "commenter"; restrict and can_share come
// from copyRequiresWriterPermission and capabilities.canShare; permission fields missing from the
// reply become empty strings in the JSON form. The one metadata request is the only one sent.
TEST_F(ShareInfoTest, OneRequestServesTheWholeRecord) {
  fake.fail("GET", "/drive/v3/files/F1",
            Fault::reply(200, R"({"id":"other","name":"Báo cáo","mimeType":"text/plain","webViewLink":"https://l/1",
              "copyRequiresWriterPermission":true,"capabilities":{"canShare":false},
              "permissions":[{"id":"p1","type":"user","role":"writer","emailAddress":"an@example.test"},
                             {"id":"p2","type":"anyone","role":"commenter"},
                             {"id":"p3","type":"anyone","role":"reader"}]})"));
  auto info = get_share_info(client, "F1", CancelToken());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(targets(), std::vector<std::string>{kMetadata});
  EXPECT_EQ(share_info_to_json(*info).dump(),
            R"({"id":"F1","name":"Báo cáo","link":"https://l/1","anyone":"commenter","restrict":true,)"
            R"("can_share":false,"perms":[)"
            R"({"id":"p1","type":"user","role":"writer","emailAddress":"an@example.test","displayName":"","domain":""},)"
            R"({"id":"p2","type":"anyone","role":"commenter","emailAddress":"","displayName":"","domain":""},)"
            R"({"id":"p3","type":"anyone","role":"reader","emailAddress":"","displayName":"","domain":""}]})");
}

// Members of the wrong type fall back to defaults: empty name and link, restrict false, can_share
// true. When the reply has no usable permission array (absent, empty, an object, containing a
// non-object entry, or the body is not a JSON object), the listing is fetched and supplies the
// fixture's two permissions and "writer" as the anyone role.
TEST_F(ShareInfoTest, OddRepliesGiveTheDefaultsAndTheListing) {
  struct Case {
    const char* reply;
    bool restrict;
    bool can_share;
  };
  const std::vector<Case> cases = {
      {"{}", false, true},
      {R"({"name":5,"webViewLink":null,"copyRequiresWriterPermission":"true","capabilities":{"canShare":"false"}})",
       false, true},
      {R"({"copyRequiresWriterPermission":false,"capabilities":true,"permissions":[]})", false, true},
      {R"({"capabilities":{"canShare":true},"permissions":[{"type":"anyone","role":"reader"},7]})", false, true},
      {R"({"capabilities":{},"permissions":{"id":"p9"}})", false, true},
      {"[1,2,3]", false, true},
      {"not json at all", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    fake.clear_log();
    fake.fail("GET", "/drive/v3/files/F1", Fault::reply(200, c.reply));
    auto info = get_share_info(client, "F1", CancelToken());
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->id, "F1");
    EXPECT_EQ(info->name, "");
    EXPECT_EQ(info->link, "");
    EXPECT_EQ(info->restrict, c.restrict);
    EXPECT_EQ(info->can_share, c.can_share);
    ASSERT_EQ(info->perms.size(), 2u);
    EXPECT_EQ(info->anyone, "writer");
    EXPECT_EQ(targets(), (std::vector<std::string>{kMetadata, kPermissionListing}));
  }
}

// The listing's 403 is swallowed: the call still succeeds with no permissions and an empty anyone
// role, and keeps the name and link from the metadata.
TEST_F(ShareInfoTest, AFailedListingLeavesNoPermissionsAndStillSucceeds) {
  fake.fail("GET", "/drive/v3/files/F1", Fault::reply(200, R"({"name":"a.txt","webViewLink":"https://l/2"})"));
  fake.fail("GET", "/drive/v3/files/F1/permissions", Fault::reply(403));
  auto info = get_share_info(client, "F1", CancelToken());
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->perms.empty());
  EXPECT_EQ(info->anyone, "");
  EXPECT_EQ(info->link, "https://l/2");
  EXPECT_EQ(share_info_to_json(*info).dump(),
            R"({"id":"F1","name":"a.txt","link":"https://l/2","anyone":"","restrict":false,"can_share":true,"perms":[]})");
}

// A missing file fails on the metadata request with the fatal not-found error, and no listing
// follows it.
TEST_F(ShareInfoTest, OnlyTheMetadataRequestCanFailTheCall) {
  auto missing = get_share_info(client, "NOPE", CancelToken());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_fatal());
  EXPECT_EQ(missing.error().text(),
            "Không tìm thấy tệp / thư mục trên Google (có thể đã bị xoá hoặc không có quyền).");
  EXPECT_EQ(fake.log().size(), 1u);

  // The fake's own metadata carries the permissions: no listing is needed.
  fake.clear_log();
  // With no fault queued, the fake's metadata includes F1's permissions, so only the metadata
  // request is sent.
  auto info = get_share_info(client, "F1", CancelToken());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->name, "a.txt");
  EXPECT_EQ(info->anyone, "writer");
  EXPECT_EQ(targets(), std::vector<std::string>{kMetadata});
}

}  // namespace
}  // namespace brimvale
